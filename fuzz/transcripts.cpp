// The CLI agents' transcript files, line by line: the flat reader agrees with the
// full parser on every line, accepts only what the strict parser accepts, and titles
// are valid UTF-8 of at most kTitleChars characters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/utf8.h"
#include "brackwin_core/cli_sessions.h"
#include "brackwin_core/detail/json_line.h"
#include "brackwin_core/detail/transcript_line.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

namespace {

namespace cli = brackwin_core::cli_sessions;
namespace detail = brackwin_core::cli_sessions::detail;

void check_title(const std::optional<std::string>& title) {
  if (!title) return;
  FUZZ_CHECK(base::utf8::is_valid(*title));
  FUZZ_CHECK(base::utf8::char_count(*title) <= cli::kTitleChars);
}

void check_line(std::string_view line) {
  detail::JsonLine flat;
  if (flat.read(line)) FUZZ_CHECK(base::json::parse(line).ok());
  detail::JsonLine fast_flat, full_flat;
  FUZZ_CHECK(detail::read_claude_line(line, fast_flat, detail::Reader::Fast) ==
             detail::read_claude_line(line, full_flat, detail::Reader::Full));
  FUZZ_CHECK(detail::read_codex_line(line, fast_flat, detail::Reader::Fast) ==
             detail::read_codex_line(line, full_flat, detail::Reader::Full));
}

}  // namespace

void fuzz_transcripts(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  bool whole_file = in.flag();
  std::string_view text = in.rest();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    check_line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!whole_file) return;
  check_title(cli::title_from_transcript(text));
  check_title(cli::codex_title(text));
  (void)cli::messages_from_transcript(text);
  (void)cli::codex_messages_from_transcript(text);
  (void)cli::codex_meta(text);
  (void)cli::codex_model_slugs(text);
}
