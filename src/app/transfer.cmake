# Sources of the transfer methods, kept beside the application core's own list.
target_sources(corvane_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/transfer_methods.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_proto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_response.cpp)
# Exports refuse every path the Git service counts as shared workspace data.
target_link_libraries(corvane_app PRIVATE corvane_gitsync)
if(TARGET corvane_app_tests)
  target_sources(corvane_app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/transfer_test.cpp)
endif()

