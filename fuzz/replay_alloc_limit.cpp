// The replay test's side of libFuzzer's -malloc_limit_mb: an allocation above the same
// limit is a finding here too, so an input saved for an over-allocation keeps failing
// in the normal build once the check that prevented it is gone. C libraries (libpng,
// libjpeg, …) allocate through malloc, so malloc, calloc and realloc are replaced as
// well, handing on to glibc's own allocator.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "fuzz/check.h"

// Under AddressSanitizer its own allocator keeps the new/delete checks it makes.
#if !defined(__SANITIZE_ADDRESS__)

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}

namespace {

constexpr std::size_t kLimit = std::size_t{512} << 20;  // as the fuzzing runner's -malloc_limit_mb=512

void check_size(std::size_t n) {
  if (n > kLimit) {
    fuzz::property_failed("an allocation of " + std::to_string(n) + " bytes, above the 512 MiB limit", __FILE__,
                          __LINE__);
  }
}

void* allocate(std::size_t n, std::size_t align) {
  check_size(n);
  if (n == 0) n = 1;
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : __libc_malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

extern "C" void* malloc(std::size_t n) {
  check_size(n);
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > kLimit / size) check_size(kLimit + 1);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
  check_size(n);
  return __libc_realloc(p, n);
}

void* operator new(std::size_t n) { return allocate(n, 0); }
void* operator new[](std::size_t n) { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#endif  // !defined(__SANITIZE_ADDRESS__)
