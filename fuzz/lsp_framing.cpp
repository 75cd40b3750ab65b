// The framing of a language server's output, read from a memory-backed descriptor as
// the client reads a pipe: every frame that `frame` writes reads back as written, in
// any read size; and whatever a server writes, no frame is taken beyond the header and
// body caps. A server that never stops writing is a file whose end lies far beyond the
// input, as holes of zeros, so a length the caps let through would be read (and
// allocated) up to the fuzzer's memory limit.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/json.h"
#include "base/piped_child.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "lsp_client/framing.h"

namespace {

using base::json::Json;
using base::process::BufferedReader;

// Read sizes of the reader: single bytes up to the size the client uses.
constexpr std::size_t kClientChunk = 8192;
constexpr std::size_t kChunks[] = {1, 3, 16, 61, 1024, kClientChunk};
constexpr std::size_t kSmallReadsUpTo = 4096;
// Holes of zeros after the input: far more than the caps allow, more than the memory
// limit of a fuzzing run (-malloc_limit_mb=512), so only a missing cap reads them all.
constexpr off_t kEndlessTail = off_t{1} << 30;
// Frames of one input.
constexpr std::size_t kMaxFrames = 16;

BufferedReader reader_over(std::string_view bytes, std::size_t chunk, off_t tail = 0) {
  auto fd = base::memory_file(bytes);
  FUZZ_CHECK(fd.ok());
  if (tail > 0) FUZZ_CHECK(::ftruncate(fd->get(), static_cast<off_t>(bytes.size()) + tail) == 0);
  return BufferedReader(std::move(*fd), chunk);
}

// Payloads from the input's parts, framed one after another, then read back.
void round_trip(fuzz::FuzzInput& in, std::size_t chunk) {
  std::vector<Json> messages;
  std::string stream;
  while (!in.empty() && messages.size() < kMaxFrames) {
    std::string_view part = in.part();
    auto parsed = base::json::parse(part);
    // Anything else is sent as a string, its bytes as they are: the writer replaces
    // what is no UTF-8 rather than failing.
    messages.push_back(parsed.ok() ? std::move(*parsed) : Json(std::string(part)));
    stream += lsp_client::frame(messages.back());
  }
  BufferedReader reader = reader_over(stream, chunk);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string body = base::json::compact(messages[i]);
    if (i % 2 == 0) {
      auto read = lsp_client::read_frame(reader, std::nullopt);
      FUZZ_CHECK(read.ok());
      FUZZ_CHECK(*read == body);
    } else {
      auto read = lsp_client::read_message(reader, std::nullopt);
      FUZZ_CHECK(read.ok());
      FUZZ_CHECK(base::json::compact(*read) == body);
    }
  }
  // Then the output ends, which is no refusal.
  auto end = lsp_client::read_frame(reader, std::nullopt);
  FUZZ_CHECK(!end.ok());
  FUZZ_CHECK(!lsp_client::beyond_limits(end.error()));
}

// Whatever bytes a server writes: every frame read is within the caps. Reading goes on
// after a bad frame, as far as the stream allows, but not after a refusal by the caps,
// which leaves the stream unsynchronised (the client stops the server then).
void arbitrary(std::string_view bytes, std::size_t chunk, bool endless) {
  BufferedReader reader = reader_over(bytes, chunk, endless ? kEndlessTail : 0);
  for (std::size_t i = 0; i < kMaxFrames; ++i) {
    if (i % 2 == 1) {
      // Parsed too; a body that is no JSON is skipped like any other bad frame.
      auto message = lsp_client::read_message(reader, std::nullopt);
      if (!message.ok() && (lsp_client::beyond_limits(message.error()) || reader.at_end())) break;
      continue;
    }
    auto body = lsp_client::read_frame(reader, std::nullopt);
    if (!body.ok()) {
      if (lsp_client::beyond_limits(body.error()) || reader.at_end()) break;
      continue;
    }
    FUZZ_CHECK(body->size() <= lsp_client::kMaxBody);
    if (!endless) FUZZ_CHECK(body->size() <= bytes.size());
  }
}

}  // namespace

void fuzz_lsp_framing(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  std::size_t chunk = kChunks[in.pick(std::size(kChunks))];
  // Small reads cost a system call each: long inputs and the endless stream, whose
  // bodies may run to the cap, are read in the client's own size.
  if (in.remaining() > kSmallReadsUpTo) chunk = kClientChunk;
  switch (mode % 3) {
    case 0:
      round_trip(in, chunk);
      break;
    case 1:
      arbitrary(in.rest(), chunk, false);
      break;
    default:
      arbitrary(in.rest(), kClientChunk, true);
      break;
  }
}
