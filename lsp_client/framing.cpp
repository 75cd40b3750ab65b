/*
 * Builds and reads the length-prefixed messages exchanged with a language server. Writing is a
 * single step: the compact JSON body behind its byte count. Reading collects header lines under a
 * shrinking byte budget, picks the length out of the collected block, then takes exactly that many
 * bytes; parsing comes last, on top of the raw read. One deadline covers all the waits for a
 * frame.
 */
#include "lsp_client/framing.h"

#include <fmt/format.h>

#include <charconv>

#include "base/utf8.h"

namespace lsp_client {

namespace json = base::json;

namespace {

constexpr std::string_view kLengthHeader = "Content-Length: ";

base::Error output_ended() { return base::Error("LSP 서버 출력 종료", base::ErrorKind::Io); }

// beyond() writes this prefix and beyond_limits() looks for it, so the two must keep sharing the
// constant.
constexpr std::string_view kBeyondLimits = "LSP 프레임 한도 초과: ";

base::Error beyond(std::string_view what) {
  return base::Error(fmt::format("{}{}", kBeyondLimits, what), base::ErrorKind::InvalidData);
}

// The body length from the first usable "Content-Length: " line of a header block.
std::optional<size_t> content_length(std::string_view header) {
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find('\n', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(start, end - start);
    // After a last line without a line feed this is size() + 1, which also ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kLengthHeader.size()) != kLengthHeader) continue;
    std::string_view value = base::utf8::trim(line.substr(kLengthHeader.size()));
    // std::from_chars takes no plus sign, so one is dropped first: "+12" gives 12.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    size_t n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value has to be a number that fits. "12x" or an overflowing value makes the search
    // go on with the next line.
    if (!value.empty() && ec == std::errc() && p == value.data() + value.size()) return n;
  }
  return std::nullopt;
}

}  // namespace

bool beyond_limits(const base::Error& error) {
  // Only the outermost message is compared, so test the error before wrapping it in more context.
  return error.kind() == base::ErrorKind::InvalidData && error.outermost().rfind(kBeyondLimits, 0) == 0;
}

std::string frame(const json::Json& message) {
  std::string body;
  body.reserve(128);
  body = json::compact(message);
  std::string out = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  out += body;
  return out;
}

base::Result<std::string> read_frame(base::process::BufferedReader& in, base::process::Deadline deadline) {
  std::string header;
  size_t header_bytes = 0;  // the lines read so far, the blank one that ends them included
  for (;;) {
    const size_t room = kMaxHeader - header_bytes;
    if (room == 0) return beyond(fmt::format("header above {} bytes", kMaxHeader));
    TRY_ASSIGN(line, in.read_line(deadline, room));
    if (!line) return output_ended();
    header_bytes += line->size();
    // A line with no line feed while the stream is still open means the read stopped at its byte
    // budget, not at the end of a line.
    if (line->back() != '\n' && !in.at_end()) return beyond(fmt::format("header above {} bytes", kMaxHeader));
    if (!base::utf8::is_valid(*line)) {
      return base::Error("header line is not valid UTF-8", base::ErrorKind::InvalidData);
    }
    if (*line == "\n" || *line == "\r\n") break;
    header += *line;
  }
  const std::optional<size_t> length = content_length(header);
  if (!length) return base::Error(fmt::format("Content-Length 헤더 없음: {}", header), base::ErrorKind::InvalidData);
  if (*length > kMaxBody) return beyond(fmt::format("Content-Length {} above {} bytes", *length, kMaxBody));
  auto body = in.read_exact(*length, deadline);
  if (!body.ok()) {
    // A timeout passes through unchanged, so callers can tell a slow server from one whose output
    // failed.
    if (body.error().kind() == base::ErrorKind::Timeout) return std::move(body).error();
    return std::move(body).error().context("LSP 서버 출력 종료");
  }
  return std::move(body).value();
}

base::Result<json::Json> read_message(base::process::BufferedReader& in, base::process::Deadline deadline) {
  TRY_ASSIGN(body, read_frame(in, deadline));
  auto value = json::parse(body);
  if (!value.ok()) return std::move(value).error().context("JSON 파싱 실패");
  return std::move(value).value();
}

}  // namespace lsp_client
