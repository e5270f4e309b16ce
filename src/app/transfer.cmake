# Sources of the transfer methods, kept beside the application core's own list.
target_sources(corvane_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/transfer_methods.cpp)
