# Sanitizer builds of the tests: -DCORVANE_SANITIZE="address;undefined" or
# -DCORVANE_SANITIZE=thread, each in its own build folder (scripts/test.sh uses
# build-asan/ and build-tsan/). Empty (the default) builds without sanitizers.
# Every target of the tree is instrumented; undefined behaviour stops the
# process instead of printing and going on, so a test with it fails.
set(CORVANE_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, \"address;undefined\" or \"thread\"")

if(CORVANE_SANITIZE)
  foreach(_corvane_one IN LISTS CORVANE_SANITIZE)
    if(NOT _corvane_one MATCHES "^(address|undefined|thread)$")
      message(FATAL_ERROR "CORVANE_SANITIZE takes address, undefined or thread, not \"${_corvane_one}\"")
    endif()
  endforeach()
  if("thread" IN_LIST CORVANE_SANITIZE AND "address" IN_LIST CORVANE_SANITIZE)
    message(FATAL_ERROR "CORVANE_SANITIZE: thread and address cannot be combined; use two build folders")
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
