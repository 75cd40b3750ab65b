#pragma once
// Set-up shared by every harness executable and by the replay test.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Committed inputs are text files; binary ones are hex text ending in ".hex": pairs of
// hex digits, whitespace ignored, '#' starting a comment to the end of the line.
// Gives nothing for a malformed hex text (an odd digit count or another character).
bool decode_hex_text(std::string_view text, std::string& out);
// The bytes of one committed input file, hex decoded when its name ends in ".hex".
bool read_input_file(const std::filesystem::path& path, std::string& out);
// The inputs of a corpus pack (fuzz/corpus/<name>.pack): one input per line as hex,
// lines starting with '#' and blank lines skipped. False for an unreadable pack or a
// line that is no hex.
bool read_pack_file(const std::filesystem::path& path, std::vector<std::string>& out);

// The logger off and fonts from the repository's test configuration, as the replay
// test needs (its test main isolates HOME and the data directory already).
void quiet_logs_and_test_fonts();
// Once per harness process: the above, and HOME, XDG and BRACKWIN_DATA_DIR in a
// private temporary directory (under /dev/shm unless TMPDIR is set), so that a harness
// never touches the developer's files.
void prepare_process();

}  // namespace fuzz
