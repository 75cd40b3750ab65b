# Helpers that make each module one short call.
#
#   brackwin_module(NAME SOURCES a.cpp b.cpp DEPS base other_module LIBS PkgConfig::X)
#       one static library named after the module; the repository root is the
#       include root, so headers are included as "module/header.h".
#   brackwin_tests(NAME SOURCES tests/x_test.cpp ... [DEPS ...] [LIBS ...])
#       one GoogleTest program NAME_tests, discovered by CTest at test time; it links
#       testsupport, whose main isolates HOME, XDG and BRACKWIN_DATA_DIR per test.
#   brackwin_bench(NAME SOURCES x.cpp [DEPS ...] [LIBS ...] [QUICK_ARGS ...])
#       a Google Benchmark program, also registered as a ctest test (label bench)
#       run once in quick mode.

set(BRACKWIN_WARNINGS -Wall -Wextra -Werror)

function(brackwin_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;LIBS;PRIVATE_LIBS" ${ARGN})
  if(M_SOURCES)
    add_library(${name} STATIC ${M_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_compile_options(${name} PRIVATE ${BRACKWIN_WARNINGS})
    target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_LIBS} PRIVATE ${M_PRIVATE_LIBS})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${M_DEPS} ${M_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY BRACKWIN_LIBRARIES ${name})
endfunction()

function(brackwin_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  set(target ${name}_tests)
  add_executable(${target} ${T_SOURCES})
  # The code under test is optimised in its library; the test bodies themselves need no
  # more than -O1, which compiles them markedly faster.
  target_compile_options(${target} PRIVATE ${BRACKWIN_WARNINGS} $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  target_link_libraries(${target} PRIVATE ${name} ${T_DEPS} ${T_LIBS} testsupport GTest::gmock)
  add_dependencies(${target} bwprobe_marker)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${name} ENVIRONMENT "BRACKWIN_BUILD_DIR=${PROJECT_BINARY_DIR};BRACKWIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

function(brackwin_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS;LIBS;QUICK_ARGS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_compile_options(${name} PRIVATE ${BRACKWIN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${B_DEPS} ${B_LIBS} testsupport_nomain benchmark::benchmark)
  if(NOT B_QUICK_ARGS)
    set(B_QUICK_ARGS --benchmark_min_time=0.001)
  endif()
  add_test(NAME bench.${name} COMMAND ${name} ${B_QUICK_ARGS})
  set_tests_properties(bench.${name} PROPERTIES LABELS bench
    ENVIRONMENT "BRACKWIN_BUILD_DIR=${PROJECT_BINARY_DIR};BRACKWIN_SOURCE_DIR=${PROJECT_SOURCE_DIR};BRACKWIN_BENCH_QUICK=1")
endfunction()

# A target every test program depends on, so that `bwprobe` is built before tests run.
add_custom_target(bwprobe_marker)
