# The web user interface (frontend/), built with npm and Vite and embedded into
# the application module, so the web service and the desktop window serve the
# same files with nothing beside the program.
#
# -DCORVANE_FRONTEND=OFF skips npm and Vite (sanitizer and fuzz builds do not
# need the page); the program then serves its short built-in notice page.
option(CORVANE_FRONTEND "Build the web user interface with npm and Vite and embed it" ON)

set(CORVANE_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(CORVANE_FRONTEND_DIST ${CMAKE_BINARY_DIR}/frontend-dist)
set(CORVANE_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/command/embedded_assets.cpp)
set(CORVANE_FRONTEND_STAMP ${CMAKE_BINARY_DIR}/frontend-dist.stamp)

if(CORVANE_FRONTEND)
  find_program(CORVANE_NPM npm REQUIRED)
  find_program(CORVANE_FLOCK flock REQUIRED)
  file(GLOB_RECURSE CORVANE_FRONTEND_SOURCES CONFIGURE_DEPENDS
       ${CORVANE_FRONTEND_DIR}/src/*
       ${CORVANE_FRONTEND_DIR}/public/*)
  list(APPEND CORVANE_FRONTEND_SOURCES
       ${CORVANE_FRONTEND_DIR}/index.html
       ${CORVANE_FRONTEND_DIR}/package.json
       ${CORVANE_FRONTEND_DIR}/package-lock.json
       ${CORVANE_FRONTEND_DIR}/tsconfig.json
       ${CORVANE_FRONTEND_DIR}/vite.config.ts)
  # npm ci runs only when the lock changed since the last install; builds from
  # several build folders share frontend/node_modules, so both steps hold a lock.
  add_custom_command(
    OUTPUT ${CORVANE_FRONTEND_STAMP}
    COMMAND ${CORVANE_FLOCK} ${CORVANE_FRONTEND_DIR}/.build-lock
            sh ${CORVANE_FRONTEND_DIR}/tools/build.sh ${CORVANE_FRONTEND_DIR} ${CORVANE_FRONTEND_DIST}
    COMMAND ${CMAKE_COMMAND} -DDIST=${CORVANE_FRONTEND_DIST} -DOUT=${CORVANE_ASSETS_CPP}
            -P ${CORVANE_FRONTEND_DIR}/tools/embed_assets.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CORVANE_FRONTEND_STAMP}
    DEPENDS ${CORVANE_FRONTEND_SOURCES} ${CORVANE_FRONTEND_DIR}/tools/build.sh ${CORVANE_FRONTEND_DIR}/tools/embed_assets.cmake
    BYPRODUCTS ${CORVANE_ASSETS_CPP}
    COMMENT "Building the web user interface (npm ci when the lock changed, Vite)"
    VERBATIM)
else()
  add_custom_command(
    OUTPUT ${CORVANE_FRONTEND_STAMP}
    COMMAND ${CMAKE_COMMAND} -DDIST= -DOUT=${CORVANE_ASSETS_CPP} -P ${CORVANE_FRONTEND_DIR}/tools/embed_assets.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CORVANE_FRONTEND_STAMP}
    DEPENDS ${CORVANE_FRONTEND_DIR}/tools/embed_assets.cmake
    BYPRODUCTS ${CORVANE_ASSETS_CPP}
    VERBATIM)
endif()
add_custom_target(corvane_frontend DEPENDS ${CORVANE_FRONTEND_STAMP})

# The embedded files: command::EmbeddedAssets() in src/command/assets.h.
add_library(corvane_webassets STATIC ${CORVANE_ASSETS_CPP})
add_dependencies(corvane_webassets corvane_frontend)
# The generated file names the dist files; their contents change without it.
set_source_files_properties(${CORVANE_ASSETS_CPP} PROPERTIES GENERATED ON OBJECT_DEPENDS ${CORVANE_FRONTEND_STAMP})
target_include_directories(corvane_webassets PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(corvane_webassets PUBLIC corvane_base)

if(CORVANE_BUILD_TESTS AND CORVANE_FRONTEND)
  # The page's unit tests (Vitest), on the node_modules the build installed.
  add_test(NAME frontend_unit
           COMMAND ${CORVANE_FRONTEND_DIR}/node_modules/.bin/vitest run --reporter=dot
           WORKING_DIRECTORY ${CORVANE_FRONTEND_DIR})
  set_tests_properties(frontend_unit PROPERTIES LABELS frontend TIMEOUT 300)
endif()

if(CORVANE_BUILD_TESTS AND CORVANE_FRONTEND)
  # The page in Debian's Chromium against `corvane serve` (tests/ui, its Node
  # packages installed by scripts/test.sh); screenshots land in ui-artifacts/.
  find_program(CORVANE_NODE node REQUIRED)
  add_test(NAME ui_browser
           COMMAND ${CORVANE_NODE} --test --test-reporter=spec ${CMAKE_SOURCE_DIR}/tests/ui/ui.test.mjs
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/ui)
  set_tests_properties(ui_browser PROPERTIES
    ENVIRONMENT "CORVANE_EXECUTABLE=$<TARGET_FILE:corvane>;CORVANE_UI_ARTIFACTS=${CMAKE_BINARY_DIR}/ui-artifacts"
    TIMEOUT 900 RUN_SERIAL TRUE LABELS ui)
endif()
