# Sources of the mock methods, kept beside the application core's own list.
target_sources(corvane_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/mock_methods.cpp)
