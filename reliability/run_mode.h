#pragma once
// The reliability runs have two lengths: the short one of the normal suite and the
// long one of `scripts/dev reliability --long`, which sets BRACKWIN_RELIABILITY_LONG=1.

#include <cstdlib>
#include <cstring>
#include <random>

namespace reliability {

inline bool long_mode() {
  const char* v = std::getenv("BRACKWIN_RELIABILITY_LONG");
  return v && std::strcmp(v, "1") == 0;
}

inline int scaled(int short_count, int long_count) { return long_mode() ? long_count : short_count; }

// A seed for one run: fixed in the short mode, so CI repeats itself; fresh in the long
// mode. Tests print it, and BRACKWIN_RELIABILITY_SEED replays a run.
inline unsigned long run_seed() {
  if (const char* v = std::getenv("BRACKWIN_RELIABILITY_SEED")) return std::strtoul(v, nullptr, 10);
  return long_mode() ? std::random_device{}() : 51;
}

}  // namespace reliability
