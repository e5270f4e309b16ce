# -DCORVANE_FUZZ=ON with clang 16: a build folder of libFuzzer targets for the
# readers of outside input, and nothing else (scripts/fuzz.sh makes it in
# build-fuzz/). Each target compiles the few sources it exercises, so the rest
# of the program and its libraries are not rebuilt with clang.
#
# Clang 14 cannot compile libstdc++ 12's std::expected (it lacks conditionally
# trivial special members); clang 16 can, but still announces an older
# concepts level, under which libstdc++ hides <expected>: hence the
# __cpp_concepts definition.
#
# CTest runs every target for CORVANE_FUZZ_SECONDS (default 25) on its seeds
# (scripts/fuzz-seeds/<name>/, read only) and on a corpus that grows in
# <build>/<name>-corpus; a crash leaves its input in the build folder.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "CORVANE_FUZZ needs clang 16 or later (-DCMAKE_CXX_COMPILER=clang++-16), not "
                      "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()
set(CORVANE_FUZZ_SECONDS 25 CACHE STRING "How long CTest runs each fuzz target, in seconds")

pkg_check_modules(FUZZ_YAML REQUIRED IMPORTED_TARGET yaml-0.1)
set(_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/scripts/fuzz-ignore.txt)

# corvane_fuzz_target(<name> SOURCES <files under src/> LIBRARIES <libraries>)
function(corvane_fuzz_target name)
  cmake_parse_arguments(FUZZ "" "" "SOURCES;LIBRARIES" ${ARGN})
  list(TRANSFORM FUZZ_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/src/)
  add_executable(${name}_fuzz ${FUZZ_SOURCES})
  target_include_directories(${name}_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_compile_definitions(${name}_fuzz PRIVATE __cpp_concepts=202002L)
  target_compile_options(${name}_fuzz PRIVATE -Wno-macro-redefined -g -O1 ${_fuzz_flags})
  target_link_options(${name}_fuzz PRIVATE ${_fuzz_flags})
  target_link_libraries(${name}_fuzz PRIVATE fmt::fmt ${FUZZ_LIBRARIES})
  set(corpus ${PROJECT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME fuzz_${name}
           COMMAND ${name}_fuzz -max_total_time=${CORVANE_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                   -max_len=65536 -print_final_stats=1 -artifact_prefix=${PROJECT_BINARY_DIR}/
                   ${corpus} ${PROJECT_SOURCE_DIR}/scripts/fuzz-seeds/${name})
  math(EXPR limit "${CORVANE_FUZZ_SECONDS} + 120")
  set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT ${limit} ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
endfunction()

set(_fuzz_base base/json.cpp base/json_reader.cpp base/json_writer.cpp base/utf8.cpp)

# The workspace YAML reader and the writer's round trip.
corvane_fuzz_target(yaml
  SOURCES workspace/yaml_fuzz.cpp workspace/yaml_reader.cpp workspace/yaml_writer.cpp workspace/yaml_scalar.cpp
          workspace/yaml_key_order.cpp ${_fuzz_base}
  LIBRARIES PkgConfig::FUZZ_YAML)

# The web service's /rpc body and /mcp messages.
corvane_fuzz_target(api
  SOURCES command/api_fuzz.cpp command/rpc_body.cpp command/mcp.cpp command/mcp_decode.cpp command/mcp_tools.cpp
          base/context.cpp ${_fuzz_base})
