#pragma once
// JSON-RPC messages framed by a "Content-Length" header, as language servers speak on
// their standard input and output.

#include <string>

#include "base/json.h"
#include "base/piped_child.h"
#include "base/result.h"

namespace lsp_client {

// "Content-Length: N\r\n\r\n" and the compact body; N counts bytes. No other header.
std::string frame(const base::json::Json& message);

// What one frame may announce and carry: a body above kMaxBody bytes, or a header
// block (its lines with their line feeds) above kMaxHeader bytes, is refused before
// anything of that size is allocated. The stream cannot be resynchronised after such a
// refusal, so its reader must stop the server (see beyond_limits).
inline constexpr size_t kMaxBody = size_t{64} << 20;
inline constexpr size_t kMaxHeader = size_t{64} << 10;

// Whether an error of read_frame / read_message is such a refusal.
bool beyond_limits(const base::Error& error);

// Reads one framed message and parses its body. Header lines other than "Content-Length: " are ignored.
// Fails with "Content-Length 헤더 없음: …" when no header line gives a length, "JSON
// 파싱 실패" when the body is not JSON, "LSP 서버 출력 종료" at the end of the
// server's output, "LSP 프레임 한도 초과: …" for a frame beyond the limits above, and
// ErrorKind::Timeout at the deadline.
base::Result<base::json::Json> read_message(base::process::BufferedReader& in, base::process::Deadline deadline);
// The body bytes of one framed message, unparsed.
base::Result<std::string> read_frame(base::process::BufferedReader& in, base::process::Deadline deadline);

}  // namespace lsp_client
