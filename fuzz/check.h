#pragma once
// What a harness asserts about the code it drives. A broken property aborts the
// process, which libFuzzer reports as a finding with the input that caused it, and
// which fails the replay test with the name of the input file.

#include <string_view>

namespace fuzz {

[[noreturn]] void property_failed(std::string_view what, const char* file, int line);

// The input being replayed, named in a failure message (the replay test sets it).
void set_current_input(std::string_view name);

}  // namespace fuzz

#define FUZZ_CHECK(cond)                                                  \
  do {                                                                    \
    if (!(cond)) ::fuzz::property_failed(#cond, __FILE__, __LINE__);      \
  } while (0)
