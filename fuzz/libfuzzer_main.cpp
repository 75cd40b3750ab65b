// The libFuzzer entry of one harness executable; FUZZ_ENTRY names the harness.
#include <cstddef>
#include <cstdint>

#include "fuzz/support.h"

void FUZZ_ENTRY(const uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::prepare_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FUZZ_ENTRY(data, size);
  return 0;
}
