# Sources of the git methods, kept beside the application core's own list.
target_sources(corvane_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/git_methods.cpp)
target_link_libraries(corvane_app PRIVATE corvane_gitsync)
if(TARGET corvane_app_tests)
  target_sources(corvane_app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/git_methods_test.cpp)
  target_link_libraries(corvane_app_tests PRIVATE corvane_gitsync)
endif()
