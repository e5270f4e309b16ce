# Sanitizer builds of the tests: -DCORVANE_SANITIZE="address;undefined" or
# -DCORVANE_SANITIZE=thread, each in its own build folder (scripts/test.sh uses
# build-asan/ and build-tsan/). Empty (the default) builds without sanitizers.
# Every target of the tree is instrumented; undefined behaviour stops the
# process instead of printing and going on, so a test with it fails.
set(CORVANE_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, \"address;undefined\" or \"thread\"")

if(CORVANE_SANITIZE)
  set(_corvane_known "address;undefined" "undefined;address" "address" "undefined" "thread")
  list(JOIN CORVANE_SANITIZE ";" _corvane_given)
  if(NOT _corvane_given IN_LIST _corvane_known)
    message(FATAL_ERROR "CORVANE_SANITIZE must be empty, \"address;undefined\" or \"thread\", not \"${CORVANE_SANITIZE}\"")
  endif()
  list(JOIN CORVANE_SANITIZE "," _corvane_list)
  set(_corvane_flags -fsanitize=${_corvane_list} -fno-omit-frame-pointer)
  if("undefined" IN_LIST CORVANE_SANITIZE)
    list(APPEND _corvane_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_corvane_flags})
  add_link_options(${_corvane_flags})
  message(STATUS "Corvane: building with -fsanitize=${_corvane_list}")
endif()
