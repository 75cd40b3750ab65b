/*
 * Checks how a message is turned into a length header plus body and how such frames are read back,
 * including malformed, cut-off and oversized ones. Input comes either through a pipe filled by a
 * thread, which can end early or stay open, or from a file in memory for the large cases. Every
 * read carries a deadline, so a stalled read ends as an error.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "base/file_io.h"
#include "lsp_client/framing.h"

namespace {

using base::json::Json;
using base::process::BufferedReader;
using base::process::deadline_in;
using namespace std::chrono_literals;

// A reader over a pipe that holds `bytes` and then ends.
BufferedReader reader_over(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // The thread copies the bytes because it is detached and may outlive the caller's string. It
  // also owns the write end of the pipe.
  std::thread([fd = fds[1], bytes] {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Closing is what gives the reader its end of input; without it the cut-off cases would run
    // into the deadline instead.
    close(fd);
  }).detach();
  return BufferedReader(base::UniqueFd(fds[0]));
}

TEST(Framing, HeaderCountsBodyBytes) {
  EXPECT_EQ(lsp_client::frame(Json::array({12345678})), "Content-Length: 10\r\n\r\n[12345678]");
  // The length counts UTF-8 bytes, not characters: "한" takes three, and the two quotes make five.
  EXPECT_EQ(lsp_client::frame(Json("한")), "Content-Length: 5\r\n\r\n\"한\"");
  const Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "m"}, {"params", {{"b", 1}, {"a", 2}}}};
  EXPECT_EQ(lsp_client::frame(request),
            "Content-Length: 60\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"params\":{\"b\":1,\"a\":2}}");
}

TEST(Framing, ReadsMessagesAndRejectsBadOnes) {
  // Accepted: other headers, a plus sign, bare line feeds, and a repeated length, where the first
  // one (3, not 9) counts. Rejected: a missing space after the colon, or a lower-case header name.
  // A body shorter than its length is reported as the end of the output.
  struct Case {
    std::string bytes;
    std::string want;  // compact JSON, or the start of the error's outermost message
    bool ok;
  } cases[] = {
      {"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: 5\r\n\r\n[1,2]", "[1,2]", true},
      {"Content-Length: +7\n\n{\"a\":1} \r\n", "{\"a\":1}", true},
      {"Content-Length: 3\r\nContent-Length: 9\r\n\r\n[3]", "[3]", true},
      {"Content-Length:5\r\n\r\n[1,2]", "Content-Length 헤더 없음: Content-Length:5\r\n", false},
      {"content-length: 5\r\n\r\n[1,2]", "Content-Length 헤더 없음: ", false},
      {"Content-Length: 5\r\n\r\n[1,2}", "JSON 파싱 실패", false},
      {"Content-Length: 9\r\n\r\n[1,2]", "LSP 서버 출력 종료", false},
      {"", "LSP 서버 출력 종료", false},
      {"Content-Length: 5\r\n", "LSP 서버 출력 종료", false},
  };
  for (const auto& c : cases) {
    BufferedReader in = reader_over(c.bytes);
    auto m = lsp_client::read_message(in, deadline_in(10s));
    ASSERT_EQ(m.ok(), c.ok) << c.bytes << " → " << (m.ok() ? base::json::compact(*m) : m.error().chain());
    if (c.ok) {
      EXPECT_EQ(base::json::compact(*m), c.want);
    } else {
      // rfind at position 0 is a prefix test, needed because some messages go on to quote the
      // input.
      EXPECT_EQ(m.error().outermost().rfind(c.want, 0), 0u) << m.error().outermost();
    }
  }
}

// One read from the pipe may deliver both frames, so what follows the first must stay in the
// reader for the second call.
TEST(Framing, BytesReadAheadStayForTheNextMessage) {
  BufferedReader in = reader_over("Content-Length: 1\r\n\r\n1Content-Length: 1\r\n\r\n2");
  auto a = lsp_client::read_message(in, deadline_in(10s));
  auto b = lsp_client::read_message(in, deadline_in(10s));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, Json(1));
  EXPECT_EQ(*b, Json(2));
}

TEST(Framing, WaitingEndsAtTheDeadline) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // Holding the write end open makes the reader wait; were it closed, the result would be an end
  // of output and not a timeout.
  base::UniqueFd keep_open(fds[1]);
  BufferedReader in{base::UniqueFd(fds[0])};
  auto m = lsp_client::read_message(in, deadline_in(20ms));
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().kind(), base::ErrorKind::Timeout);
}

// A reader over a file in memory that holds `bytes`.
BufferedReader reader_in_memory(const std::string& bytes) {
  // No writer is involved, so input that is refused and left unread leaves no thread stuck on a
  // full pipe.
  auto fd = base::memory_file(bytes);
  EXPECT_TRUE(fd.ok());
  return BufferedReader(fd.ok() ? std::move(*fd) : base::UniqueFd());
}

TEST(Framing, LengthsAboveTheLimitsAreRefusedBeforeTheyAreRead) {
  using lsp_client::kMaxBody;
  using lsp_client::kMaxHeader;
  ASSERT_EQ(kMaxBody, size_t{64} << 20);
  ASSERT_EQ(kMaxHeader, size_t{64} << 10);
  // A header block of `total` bytes: the length line, one padding line, the blank line.
  auto header = [](size_t total, size_t length) {
    std::string head = "Content-Length: " + std::to_string(length) + "\r\n";
    const std::string pad = "X-Pad: ";
    // The 4 stands for the line ends of the padding line and the blank line. For a total of 65536
    // and length 2, the first line has 19 bytes and "X-Pad: " has 7, which leaves 65506 letters.
    head += pad + std::string(total - head.size() - pad.size() - 4, 'p') + "\r\n";
    return head + "\r\n";
  };
  struct Case {
    std::string why;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"header block at the limit", header(kMaxHeader, 2) + "[]", true},
      {"header block one byte over", header(kMaxHeader + 1, 2) + "[]", false},
      {"one header line over the limit", "X: " + std::string(kMaxHeader, 'x') + "\r\n", false},
      {"no line feed at all", std::string(kMaxHeader + 1, 'x'), false},
      {"length one over the body limit", "Content-Length: " + std::to_string(kMaxBody + 1) + "\r\n\r\n[]", false},
      {"length far beyond memory", "Content-Length: 18446744073709551615\r\n\r\n[]", false},
  };
  for (const auto& c : cases) {
    BufferedReader in = reader_in_memory(c.bytes);
    auto body = lsp_client::read_frame(in, deadline_in(10s));
    ASSERT_EQ(body.ok(), c.ok) << c.why << ": " << (body.ok() ? "read" : body.error().chain());
    if (c.ok) {
      EXPECT_EQ(*body, "[]");
    } else {
      EXPECT_TRUE(lsp_client::beyond_limits(body.error())) << c.why << ": " << body.error().chain();
      EXPECT_EQ(body.error().outermost().rfind("LSP 프레임 한도 초과: ", 0), 0u) << body.error().outermost();
    }
  }
  // A body of exactly the limit is read whole.
  BufferedReader in = reader_in_memory("Content-Length: " + std::to_string(kMaxBody) + "\r\n\r\n" +
                                       std::string(kMaxBody, '7'));
  // read_frame returns the bytes unparsed, so the sevens serve only as filler. The longer deadline
  // allows for 64 MiB of input.
  auto body = lsp_client::read_frame(in, deadline_in(60s));
  ASSERT_TRUE(body.ok()) << body.error().chain();
  EXPECT_EQ(body->size(), kMaxBody);
  // Other bad frames are no such refusal.
  BufferedReader other = reader_in_memory("Content-Length: 5\r\n\r\n[1,2}");
  auto bad = lsp_client::read_message(other, deadline_in(10s));
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(lsp_client::beyond_limits(bad.error()));
}

}  // namespace
