/*
 * Checks that the computed size bound of a Messages reply is never below the length
 * encode_response really produces, and not far above it for large texts. bound_of adds one bound
 * per message to a fixed base, in the way a caller would add up a reply before encoding it.
 */
#include "relay/reply_size.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "relay/fbs/codec.h"

namespace {

using namespace relay;

size_t bound_of(const std::vector<Message>& messages) {
  size_t total = kMessagesReplyBaseBound;
  for (const Message& m : messages) total += message_size_bound(m);
  return total;
}

TEST(ReplySizeBound, NeverBelowTheEncodedSizeAndCloseToItForLargeTexts) {
  // The fixed seed builds the same messages on each run, so a failing round can be repeated.
  std::mt19937 rng(19);
  // Short lengths around multiples of four and eight bring out differences in alignment padding;
  // zero covers empty strings.
  const std::vector<size_t> sizes = {0, 1, 2, 3, 4, 5, 7, 8, 63, 1000, 65537};
  for (int round = 0; round < 200; ++round) {
    std::vector<Message> messages(rng() % 12);
    for (size_t i = 0; i < messages.size(); ++i) {
      messages[i].id = std::to_string(rng() % 100000);
      messages[i].role = static_cast<uint8_t>(rng() % 2);
      messages[i].parts.resize(rng() % 3);
      for (MsgPart& p : messages[i].parts) {
        // Kinds use the first four sizes, so they are 0 to 3 bytes long.
        p.kind = std::string(sizes[rng() % 4], 'k');
        p.text = std::string(sizes[rng() % sizes.size()], 'x');
        if (rng() % 2) p.extra = std::string(sizes[rng() % sizes.size()], 'e');
      }
    }
    const size_t encoded = fbs::encode_response(response::Messages{messages}).size();
    ASSERT_LE(encoded, bound_of(messages)) << "round " << round;
  }

  // 1 KiB texts: the bound stays within a few percent, so a cap built on it keeps
  // nearly as many messages as would fit.
  std::vector<Message> big(2000, Message{"12345", 1, {MsgPart{"text", std::string(1024, 'y'), std::nullopt}}});
  const size_t encoded = fbs::encode_response(response::Messages{big}).size();
  EXPECT_LE(encoded, bound_of(big));
  // The bound may exceed the real size by at most a tenth.
  EXPECT_LE(bound_of(big), encoded + encoded / 10);
}

}  // namespace
