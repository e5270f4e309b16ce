# Sources of the docs methods, kept beside the application core's own list.
target_sources(corvane_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/docs_methods.cpp)
target_link_libraries(corvane_app PRIVATE corvane_apidocs corvane_gitsync corvane_localpath)
if(TARGET corvane_app_tests)
  target_sources(corvane_app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/docs_methods_test.cpp)
endif()
