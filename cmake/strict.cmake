# -DCORVANE_STRICT=ON: the warnings the code is held to, as errors. Off by
# default, so a newer compiler's new warnings never stop a user's build; the
# test command (and so CI) turns it on.
# -Wconversion is left out of tests (gtest's macros compare mixed types all
# over) and of third-party headers, which come in as system headers.
option(CORVANE_STRICT "Treat warnings as errors, with -Wshadow, -Wconversion, -Wold-style-cast and -Wpedantic" OFF)

if(CORVANE_STRICT)
  add_compile_options(
    -Werror
    -Wshadow
    -Wpedantic
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:CORVANE_TEST_TARGET>>>:-Wconversion>)
  message(STATUS "Corvane: strict warnings, as errors")
endif()
