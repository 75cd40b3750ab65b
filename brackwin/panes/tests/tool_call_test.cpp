// The one-line summaries of CLI tool calls.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "brackwin/panes/tool_call.h"

namespace brackwin {
namespace {

using brackwin_core::i18n::Lang;

// The count is in copies of the string, so a one-character string gives n characters however many
// bytes each takes.
std::string repeated(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The expected text tells which reader answered. In the row with file_path twice, d.rs is the last
// value, from the JSON reader, while the lenient scan stops at the first and would give a.rs. An
// argument that is present but empty still prints its separator, as in "🔧 Bash · ", while an
// absent one leaves the bare name.
TEST(FmtToolCall, Table) {
  struct Row {
    std::string name, raw, want;
  };
  // Rows share no state, so their order is free. In the plan rows an empty pending item vanishes
  // but an empty completed one keeps its ☑, and the bare number 7 is dropped as an empty pending
  // item.
  const Row rows[] = {
      // Cut display text is not JSON: the key is scanned for.
      {"Read", R"({"file_path": "x/y")", "🔧 Read · y"},
      {"Read", R"({"file_path":"/a/b/c.rs"})", "🔧 Read · c.rs"},
      {"Bash", R"({"command":"a\nb"})", "🔧 Bash · a b"},
      {"Read", R"({"file_path":"a\/b\u00e9.rs"})", "🔧 Read · bé.rs"},
      {"Read", R"({"file_path":"a.rs","file_path":"c\/d.rs"})", "🔧 Read · d.rs"},
      {"Bash", R"({"command":""})", "🔧 Bash · "},
      // Names in no row, by the shape of their input.
      {"foo", "{}", "🔧 foo"},
      {"foo", "[1,2]", "🔧 foo · [1,2]"},
      {"foo", R"({"x":1})", "🔧 foo"},
      {"foo", "null", "🔧 foo"},
      {"foo", "  ", "🔧 foo"},
      {"foo", "plain\ntext", "🔧 foo · plain text"},
      // Arrays of words; only the texts count.
      {"shell", R"({"command":["ls","-la",3]})", "🔧 shell · ls -la"},
      {"exec_command", R"({"command":[1]})", "🔧 exec_command · "},
      {"write_stdin", "{}", "🔧 write_stdin · stdin"},
      {"LS", "{}", "🔧 LS · ."},
      {"list_dir", R"({"dir":"a/b"})", "🔧 list_dir · b"},
      {"read_file", R"({"file_path":"q/r.txt"})", "🔧 read_file · r.txt"},
      {"Grep", R"({"pattern":"TODO"})", "🔧 Grep · TODO"},
      {"Task", R"({"prompt":"p"})", "🔧 Task · p"},
      {"WebFetch", R"({"query":"q","url":"https://e"})", "🔧 WebFetch · https://e"},
      // Case matters.
      {"bash", R"({"command":"ls"})", "🔧 bash"},
      // Escapes in the lenient scan.
      {"Bash", R"({"command": "a\tb\"c)", "🔧 Bash · a\tb\"c"},
      {"TodoWrite",
       R"({"todos":[{"content":"a","status":"completed"},{"content":"b","status":"in_progress"},)"
       R"({"content":"c","status":"pending"},{"content":"","status":"pending"},{"content":"","status":"completed"}]})",
       "📋 계획\n☑ a\n▸ b\n☐ c\n☑"},
      {"update_plan", R"({"plan":[{"step":"x\ny","status":"done"},"raw",7]})", "📋 계획\n☑ x y\n☐ raw"},
      {"Plan", "not json", "📋 계획"},
      {"apply_patch", "*** Update File: src/a.rs\n*** Add File: b.rs", "📝 apply_patch · a.rs, b.rs"},
      {"apply_patch", "  *** Delete File: x/c.rs \n*** Move to: d/e.rs\n*** Add File: b.rs",
       "📝 apply_patch · c.rs, e.rs, b.rs"},
      {"apply_patch", "nothing", "📝 apply_patch"},
  };
  // The rows run in Korean, so the card titles expected above are the Korean ones. The name and
  // input are printed on failure because the line number is the same for every row.
  for (const auto& row : rows) EXPECT_EQ(fmt_tool_call(Lang::Korean, row.name, row.raw), row.want) << row.name << " " << row.raw;
}

TEST(FmtToolCall, ArgumentsAreCutAtCharactersNotBytes) {
  // Each 가 takes three bytes in UTF-8, so 1500 bytes go in and 400 whole characters, 1200 bytes,
  // come out. A cut at byte 400 would split a character, as 400 is not a multiple of three.
  const std::string line = fmt_tool_call(Lang::Korean, "Bash", R"({"command":")" + repeated("가", 500) + R"("})");
  EXPECT_EQ(line, "🔧 Bash · " + repeated("가", 400));
  // Plain text under an unknown name takes the fallback that prints the raw input, which has its
  // own cut to the same limit.
  const std::string raw = repeated("나", 450);
  EXPECT_EQ(fmt_tool_call(Lang::Korean, "foo", raw), "🔧 foo · " + repeated("나", 400));
}

TEST(FmtToolCall, ThePlanCardTitleFollowsTheLanguage) {
  const std::string raw = R"({"todos":[{"content":"a","status":"completed"}]})";
  EXPECT_EQ(fmt_tool_call(Lang::Korean, "TodoWrite", raw), "📋 계획\n☑ a");
  EXPECT_EQ(fmt_tool_call(Lang::English, "TodoWrite", raw), "📋 Plan\n☑ a");
  // German expects the same title as English, so this line differs from the one above only in the
  // language passed.
  EXPECT_EQ(fmt_tool_call(Lang::German, "TodoWrite", raw), "📋 Plan\n☑ a");
  EXPECT_EQ(fmt_tool_call(Lang::Russian, "TodoWrite", raw), "📋 План\n☑ a");
  // The other summaries are the agent's words and tool names, the same in every language.
  EXPECT_EQ(fmt_tool_call(Lang::English, "Grep", R"({"pattern":"TODO"})"), "🔧 Grep · TODO");
}

}  // namespace
}  // namespace brackwin
