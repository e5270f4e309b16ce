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
  target_sources(corvane_app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/transfer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer_response_test.cpp)
endif()

# The same operations through the web service: the built executable started
# as `corvane serve` and called over /rpc, in the normal build only (as every
# test that drives the executable). The credential-store case of this
# executable runs under tests/keyring/run-under-keyring.sh (keyring.transfer).
if(CORVANE_BUILD_TESTS)
  pkg_check_modules(TRANSFER_WEB_CURL REQUIRED IMPORTED_TARGET libcurl)
  add_executable(corvane_transfer_web_tests
    ${CMAKE_CURRENT_LIST_DIR}/transfer_web_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/keyring/transfer_keyring_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/cli/process.cpp)
  set_target_properties(corvane_transfer_web_tests PROPERTIES CORVANE_TEST_TARGET ON)
  target_include_directories(corvane_transfer_web_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/cli)
  target_link_libraries(corvane_transfer_web_tests PRIVATE corvane_model corvane_vault corvane_platform corvane_base
                        corvane_testing PkgConfig::TRANSFER_WEB_CURL GTest::gtest GTest::gtest_main)
  target_compile_definitions(corvane_transfer_web_tests PRIVATE
    CORVANE_TRANSFER_EXECUTABLE="$<TARGET_FILE:corvane>")
  add_dependencies(corvane_transfer_web_tests corvane corvane_module)
  gtest_discover_tests(corvane_transfer_web_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-TransferKeyring.*"
                       PROPERTIES TIMEOUT 300 LABELS transfer_web)
endif()
