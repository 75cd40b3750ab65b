# BRACKWIN_SANITIZE=ON builds every project target (libraries, tests, the probe, the
# fake agents and test servers) with AddressSanitizer and UndefinedBehaviorSanitizer,
# using g++'s own runtimes. g++ leaves float-cast-overflow out of "undefined", so it is
# named on its own. -O1 keeps the run time bearable while the reports stay precise.
option(BRACKWIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(BRACKWIN_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "BRACKWIN_SANITIZE expects g++ (found ${CMAKE_CXX_COMPILER_ID}); "
                        "the fuzzing build (BRACKWIN_FUZZ) is the one that uses clang")
  endif()
  set(BRACKWIN_SANITIZE_FLAGS
    -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_compile_options(${BRACKWIN_SANITIZE_FLAGS} -D_GLIBCXX_ASSERTIONS -O1 -g)
  add_link_options(${BRACKWIN_SANITIZE_FLAGS})
  # The instrumentation hides initialisations from g++'s flow analysis, which then
  # reports values "maybe used uninitialized" that are not (std::variant, std::optional);
  # the normal build keeps that warning an error.
  list(APPEND BRACKWIN_WARNINGS -Wno-maybe-uninitialized)
endif()
