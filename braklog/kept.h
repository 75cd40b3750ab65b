#pragma once
// Records that must stay findable whatever floods the log (a device paired or removed,
// a pairing proof refused): written past the repeat limit that braklog::write applies
// to warnings (repeat_limit.h).
//
//   BRAKLOG_WARN_KEPT("brackwin::relay_node", "relay 기기 페어링 — key={}", key);

#include <string_view>

#include <fmt/format.h>

#include "braklog/braklog.h"

namespace braklog {

void write_kept(Level level, std::string_view target, std::string_view message);

}  // namespace braklog

#define BRAKLOG_WARN_KEPT(target, ...)                                                     \
  do {                                                                                     \
    if (::braklog::enabled((target), ::braklog::Level::Warn)) {                            \
      ::braklog::write_kept(::braklog::Level::Warn, (target), ::fmt::format(__VA_ARGS__)); \
    }                                                                                      \
  } while (0)
