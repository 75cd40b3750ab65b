/*
 * Decides whether a received datagram can be a QUIC packet at all, and logs the refused ones
 * without letting a burst fill the log.
 */
#include "relay/quic/detail/datagram.h"

#include "braklog/braklog.h"

namespace relay::quic::detail {

const char* refuse_datagram(std::span<const uint8_t> data, size_t short_cid_len) {
  if (data.empty()) return "empty";
  if (data.size() > kMaxDatagram) return "longer than the largest accepted payload";
  const bool long_header = (data[0] & 0x80) != 0;
  // With 18-byte connection ids a short header needs 1 + 18 = 19 bytes, so 18 are refused and 19
  // pass; a long header needs 7.
  if (data.size() < (long_header ? kMinLongHeader : 1 + short_cid_len)) return "shorter than a QUIC header";
  return nullptr;
}

void DropLog::dropped(const char* why, size_t size) {
  const auto now = std::chrono::steady_clock::now();
  // A zero last_ means nothing was logged yet, so the first drop is written at once.
  if (last_ != std::chrono::steady_clock::time_point{} && now - last_ < std::chrono::seconds(1)) {
    ++unlogged_;
    return;
  }
  last_ = now;
  BRAKLOG_DEBUG(target_, "datagram of {} bytes dropped: {} ({} more dropped since the last line)", size, why,
                unlogged_);
  unlogged_ = 0;
}

}  // namespace relay::quic::detail
