# Sources of the mock methods, kept beside the application core's own list.
target_sources(corvane_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/mock_methods.cpp)
target_link_libraries(corvane_app PRIVATE corvane_mockserver)
if(TARGET corvane_app_tests)
  # The raw loopback client of the server module's tests.
  target_sources(corvane_app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/mock_methods_test.cpp
                 ${PROJECT_SOURCE_DIR}/src/server/test_client.cpp)
  target_link_libraries(corvane_app_tests PRIVATE corvane_server)
endif()
