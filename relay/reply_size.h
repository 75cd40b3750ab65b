#pragma once
// Upper bounds of the encoded size of a Messages reply, for callers that must keep a
// reply within a limit without linking the codec. Each bound counts every string,
// table, vtable and vector of the encoding with its worst-case alignment padding and
// assumes no vtable is shared, so the real encoding is never larger.

#include <cstddef>

#include "relay/records.h"

namespace relay {

// The Response table, its vtable, the root offset and the messages vector's length.
inline constexpr size_t kMessagesReplyBaseBound = 64;

// A string: its length word, its bytes, the NUL and up to 3 bytes of padding (4 more
// for an 8-byte alignment of what follows).
inline constexpr size_t string_size_bound(size_t bytes) { return bytes + 12; }

// What one message adds to a Messages reply, its slot in the messages vector included.
inline size_t message_size_bound(const Message& message) {
  // slot in the messages vector + Message table and vtable + parts vector length
  size_t total = 4 + 40 + 8 + string_size_bound(message.id.size());
  for (const MsgPart& part : message.parts) {
    // slot in the parts vector + MsgPart table and vtable
    total += 4 + 40 + string_size_bound(part.kind.size()) + string_size_bound(part.text.size());
    if (part.extra) total += string_size_bound(part.extra->size());
  }
  return total;
}

}  // namespace relay
