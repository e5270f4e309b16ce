# The modal panels in Debian's Chromium against `corvane serve`: import, the
# variables panel's private values in a real gnome-keyring (on a private D-Bus
# session), a collection run, documentation, mock and Postman export, and Git
# sync with a conflict against a local bare repository. Screenshots land in
# ui-artifacts/ beside the main browser test's.
if(CORVANE_BUILD_TESTS AND CORVANE_FRONTEND)
  find_program(CORVANE_NODE node REQUIRED)
  add_test(NAME ui_panels
           COMMAND ${CMAKE_SOURCE_DIR}/tests/keyring/run-under-keyring.sh keyring
                   ${CORVANE_NODE} --test --test-reporter=spec ${CMAKE_SOURCE_DIR}/tests/ui/panels.test.mjs
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/ui)
  set_tests_properties(ui_panels PROPERTIES
    ENVIRONMENT "CORVANE_EXECUTABLE=$<TARGET_FILE:corvane>;CORVANE_UI_ARTIFACTS=${CMAKE_BINARY_DIR}/ui-artifacts"
    TIMEOUT 900 RUN_SERIAL TRUE LABELS ui)
endif()
