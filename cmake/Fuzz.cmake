# The fuzzing tree (BRACKWIN_FUZZ=ON, preset `fuzz`): clang-16 with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer. Libraries get the coverage hooks
# without libFuzzer's main; each harness executable links libFuzzer itself
# (fuzz/CMakeLists.txt). The g++ builds are untouched.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16
   OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR
    "BRACKWIN_FUZZ needs clang-16 for C and C++ (found ${CMAKE_CXX_COMPILER_ID} "
    "${CMAKE_CXX_COMPILER_VERSION}); configure with the preset: cmake --preset fuzz")
endif()

set(BRACKWIN_FUZZ_FLAGS
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
  -D_GLIBCXX_ASSERTIONS -O1 -g -fno-omit-frame-pointer)
add_compile_options(${BRACKWIN_FUZZ_FLAGS})
# asio 1.22 looks for clang's coroutines in <experimental/coroutine> only; clang 16 has
# them in <coroutine>, as g++ does, so the relay's QUIC endpoint builds here too.
add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
add_link_options(-fsanitize=address,undefined)
# clang warns differently from g++; the g++ builds keep -Werror.
set(BRACKWIN_WARNINGS -Wall -Wextra)
