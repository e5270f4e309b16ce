# The importers' round trip (tests/importers): a Postman collection converted by
# the page's importer, taken by `corvane serve` with import_workspace (private
# values into a private gnome-keyring), run by `corvane run` against a loopback
# API, exported again by the page's exporter and run by newman with the same
# requests and answers. The importer's own unit tests run in frontend_unit.
# tests/importers/node_modules comes from `npm ci --ignore-scripts` (scripts/test.sh);
# the importer is bundled with the esbuild in frontend/node_modules.
if(CORVANE_BUILD_TESTS AND CORVANE_FRONTEND)
  find_program(CORVANE_NODE node REQUIRED)
  add_test(NAME importers_roundtrip
           COMMAND ${CMAKE_SOURCE_DIR}/tests/keyring/run-under-keyring.sh keyring
                   ${CORVANE_NODE} --test --test-reporter=spec ${CMAKE_SOURCE_DIR}/tests/importers/roundtrip.test.mjs
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/importers)
  set_tests_properties(importers_roundtrip PROPERTIES
    ENVIRONMENT "CORVANE_EXECUTABLE=$<TARGET_FILE:corvane>"
    TIMEOUT 300 LABELS importers)
endif()
