/*
 * Turns session files of two command-line agents into titles, messages, metadata and model names,
 * and checks the results. Small builders make one JSON record per line, a test writes them under
 * the test home, reads the file back and hands its text to the parser, which takes text and not a
 * path. Titles and metadata get just the head of the file, while messages and model lists get all
 * of it. Table cases in one test reuse one path, so each case has to write its file before reading
 * it.
 */
#include "brackwin_core/cli_sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "base/utf8.h"
#include "testsupport/testsupport.h"

namespace brackwin_core::cli_sessions {
namespace {

namespace fs = std::filesystem;
using state::ChatMessage;
using state::ChatRole;
using state::Conversation;

// Titles and metadata must be found within this many bytes. The cut is by bytes, so the last line
// handed over may be half a record.
constexpr size_t kHead = 64 * 1024;

// The agents' files live in HOME; the test main gives every test program its own.
fs::path home() { return testsupport::test_home(); }

// The directory is the one claude_dir_name gives for /tmp/p; the first test below ties the two
// together.
fs::path claude_file(const std::string& id) { return home() / ".claude/projects/-tmp-p" / (id + ".jsonl"); }
fs::path codex_file(const std::string& id) {
  return home() / ".codex/sessions/2026/01/02" / ("rollout-2026-01-02T10-00-00-" + id + ".jsonl");
}

// What the callers hand over: the head of a file for titles, the whole file otherwise.
std::string head_of(const fs::path& path) { return testsupport::read_file(path).substr(0, kHead); }
std::string whole(const fs::path& path) { return testsupport::read_file(path); }

// The content is passed as JSON because a message may hold either a plain string or an array of
// blocks, and the tests feed both.
std::string claude(const std::string& role, const base::json::Json& content) {
  base::json::Json record = {{"type", role},
                             {"uuid", "0b7c"},
                             {"message", {{"role", role}, {"content", content}}}};
  return base::json::compact(record);
}
base::json::Json blocks(std::initializer_list<base::json::Json> items) {
  // Starting from an explicit array keeps blocks({}) an empty array.
  base::json::Json out = base::json::Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}
base::json::Json text_block(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

// Callers normally pass an array of blocks; one case passes a plain string to show that such a
// message is dropped.
std::string codex(const std::string& role, const base::json::Json& parts) {
  base::json::Json record = {{"timestamp", "2026-01-02T10:00:01Z"},
                             {"type", "response_item"},
                             {"payload", {{"type", "message"}, {"role", role}, {"content", parts}}}};
  return base::json::compact(record);
}
const std::string kCodexMeta =
    R"({"timestamp":"2026-01-02T10:00:00Z","type":"session_meta","payload":{"id":"5f2e","cwd":"/tmp/p"}})";

// The last item gets its line feed too, so the case without a final line feed passes its text
// directly.
std::string lines(std::initializer_list<std::string> items) {
  std::string out;
  for (const auto& l : items) out += l + "\n";
  return out;
}

// The names the real agent gave these paths' directories.
TEST(ClaudeDirName, NamesDirectoriesAsTheAgentDoes) {
  const struct {
    const char* path;
    const char* dir;
  } cases[] = {
      {"/Users/me/my.app", "-Users-me-my-app"},
      {"/tmp/p/", "-tmp-p-"},
      {"/tmp/my.proj_x y", "-tmp-my-proj-x-y"},
      {"/tmp/한글-é", "-tmp-----"},
      // Outside the Basic Multilingual Plane: two UTF-16 code units, two dashes.
      {"/tmp/e😀x", "-tmp-e--x"},
  };
  // Each UTF-16 code unit outside ASCII letters and digits becomes one dash in these cases. In
  // "/tmp/한글-é" the slash, the two syllables, the dash and the accented letter give five dashes
  // after "tmp".
  for (const auto& c : cases) EXPECT_EQ(claude_dir_name(c.path), c.dir) << c.path;
  EXPECT_EQ(claude_dir_name("/tmp/p"), claude_file("x").parent_path().filename().string());
}

TEST(IsSynthetic, InjectedContextPrefixes) {
  // Leading whitespace is skipped, then the text must open with a known tag in the right case.
  // "<commands>" shares its first letters with "<command-name>" but counts as real text, and a tag
  // later in the text does not count.
  const struct {
    const char* text;
    bool synthetic;
  } cases[] = {
      {"   <command-name>/clear</command-name>", true},
      {"<system-reminder>", true},
      {"<local-command-stdout>", true},
      {"\n\t<environment_context>", true},
      {"<ide_opened_file>", true},
      {"<commands>", false},
      {"<System", false},
      {"hello <system>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_synthetic(c.text), c.synthetic) << c.text;
}

TEST(ClaudeTitle, FromTheFirstRealUserText) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> title;
  };
  // A tool result is stored under the user role but holds nothing the user typed, so it must not
  // become the title.
  const std::string tool_result = claude(
      "user", blocks({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "ok"}}}));
  // At 80 KiB this one line is longer than the 64 KiB head, so the head ends inside it.
  const std::string long_reply = claude("assistant", blocks({text_block(std::string(80 * 1024, 'x'))}));
  // In the cut case "asked" stands on a complete line before the broken one, and the broken tail
  // must not spoil the result. With the long reply first, the head holds no complete line at all
  // and there is no title. "\n real ask \n" shows that titles are trimmed.
  const Case cases[] = {
      {"tool result first", lines({tool_result, claude("user", "fix the build")}), "fix the build"},
      {"blank and synthetic skipped",
       lines({claude("user", "   "), claude("user", "<command-name>/clear</command-name>"),
              claude("user", blocks({text_block("  <system-reminder>x")})), claude("user", "\n real ask \n")}),
       "real ask"},
      {"cut in the middle of a line", lines({claude("user", "<local-command-stdout>"), claude("user", "asked"),
                                             long_reply}),
       "asked"},
      {"user line beyond the head", lines({long_reply, claude("user", "too late")}), std::nullopt},
      {"assistant only", lines({claude("assistant", blocks({text_block("hi")}))}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = claude_file("3f6a9c1e-0000-4000-8000-000000000001");
    testsupport::write_file(file, c.file);
    EXPECT_EQ(title_from_transcript(head_of(file)), c.title);
  }
}

TEST(ClaudeTitle, FirstSixtyScalarValuesWithoutEllipsis) {
  // The text mixes widths so that counting bytes or UTF-16 units would cut elsewhere. The first 50
  // characters are 25 of four bytes and 25 of three, 175 bytes in all, then come 50 of one byte.
  // Sixty characters therefore end at byte 185, ten letters into the tail.
  std::string text;
  for (int i = 0; i < 50; ++i) text += i % 2 ? "한" : "🚀";
  text += std::string(50, 'a');
  ASSERT_EQ(base::utf8::char_count(text), 100u);
  const fs::path file = claude_file("3f6a9c1e-0000-4000-8000-000000000002");
  testsupport::write_file(file, lines({claude("user", text)}));
  const auto title = title_from_transcript(head_of(file));
  ASSERT_TRUE(title);
  EXPECT_EQ(base::utf8::char_count(*title), 60u);
  EXPECT_EQ(*title, text.substr(0, base::utf8::offset_of_char(text, 60)));
  // The last byte is still a letter of the text, so nothing was appended to mark the cut.
  EXPECT_EQ(title->substr(title->size() - 1), "a");
}

TEST(ClaudeMessages, AssistantRecordsJoinUntilAUserMessage) {
  // Line ends are mixed on purpose, and the broken line must be skipped without losing those after
  // it. The tool result sits between two assistant records under the user role, yet it must not
  // split the reply.
  const std::string file_text =
      claude("user", "  keep my spaces  ") + "\r\n" +  //
      "{not json\r\n" +
      claude("assistant", blocks({{{"type", "thinking"}, {"thinking", "hmm"}}, text_block("A")})) + "\r\n" +
      claude("assistant", blocks({{{"type", "tool_use"}, {"id", "t1"}, {"name", "Bash"}, {"input", {}}}})) + "\n" +
      claude("user", blocks({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "done"}}})) + "\n" +
      claude("assistant", blocks({text_block("B")})) + "\n" +
      claude("user", "   ") + "\n" +
      claude("user", blocks({text_block("next")})) + "\n" +
      claude("assistant", blocks({{{"type", "tool_use"}, {"id", "t2"}, {"input", {}}}})) + "\n" +
      claude("assistant", blocks({{{"type", "thinking"}, {"thinking", "only thoughts"}}})) + "\n" +
      R"({"type":"summary","summary":"x"})" + "\n";
  const fs::path file = claude_file("3f6a9c1e-0000-4000-8000-000000000003");
  testsupport::write_file(file, file_text);
  // Text "A", the tool call and text "B" come from three records and join with line feeds;
  // thinking leaves no trace. The blank user record yields no message. The second tool call has no
  // name, so it reads "tool". User text keeps its outer spaces here, unlike in a title.
  const Conversation expected = {
      {ChatRole::User, "  keep my spaces  "},
      {ChatRole::Assistant, "A\n🔧 Bash\nB"},
      {ChatRole::User, "next"},
      {ChatRole::Assistant, "🔧 tool"},
  };
  EXPECT_EQ(messages_from_transcript(whole(file)), expected);
  EXPECT_TRUE(messages_from_transcript("").empty());
}

TEST(CodexMeta, OnlyTheFirstLine) {
  // A session_meta record on the second line is not searched for, even when the first line is
  // valid JSON of another type. A cwd of the wrong type voids the whole result, though the id is
  // usable.
  const struct {
    const char* name;
    std::string text;
    std::optional<CodexMeta> meta;
  } cases[] = {
      {"first line", lines({kCodexMeta, codex("user", "x")}), CodexMeta{"5f2e", "/tmp/p"}},
      {"no final line feed", kCodexMeta, CodexMeta{"5f2e", "/tmp/p"}},
      {"later line", lines({codex("user", blocks({})), kCodexMeta}), std::nullopt},
      {"empty", "", std::nullopt},
      {"cwd not a text", R"({"type":"session_meta","payload":{"id":"a","cwd":1}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = codex_file("5f2e");
    testsupport::write_file(file, c.text);
    EXPECT_EQ(codex_meta(head_of(file)), c.meta);
  }
}

TEST(CodexTranscript, TitleAndMessagesSkipInjectedContext) {
  auto input = [](const std::string& t) { return blocks({{{"type", "input_text"}, {"text", t}}}); };
  auto output = [](const std::string& t) { return blocks({{{"type", "output_text"}, {"text", t}}}); };
  // The third user record has three blocks: " hel" and "lo " are joined and trimmed to "hello",
  // while the image block is left out although it has a text field. Reasoning, the developer role,
  // tagged user text, string content and the broken line add nothing.
  const std::string text =
      lines({kCodexMeta,
             codex("user", input("<environment_context>\n  <cwd>/tmp/p</cwd>\n</environment_context>")),
             R"({"type":"response_item","payload":{"type":"reasoning","summary":[]}})",
             codex("user", blocks({{{"type", "input_text"}, {"text", " hel"}}, {{"type", "image"}, {"text", "?"}},
                                   {{"type", "text"}, {"text", "lo "}}})),
             codex("assistant", output("first")),
             codex("assistant", output("second")),
             codex("developer", input("rules")),
             codex("user", input("<turn_aborted>")),
             codex("assistant", "plain text is no block"),
             "garbage"});
  const fs::path file = codex_file("5f2e");
  testsupport::write_file(file, text);
  EXPECT_EQ(codex_title(head_of(file)), "hello");
  // Two assistant records in a row stay two messages here, whereas the other agent's records are
  // joined into one.
  const Conversation expected = {
      {ChatRole::User, "hello"},
      {ChatRole::Assistant, "first"},
      {ChatRole::Assistant, "second"},
  };
  EXPECT_EQ(codex_messages_from_transcript(whole(file)), expected);
  // When injected context is the only user text, there is no title to fall back on.
  EXPECT_EQ(codex_title(lines({kCodexMeta, codex("user", input("<user_instructions>"))})), std::nullopt);
}

TEST(CodexModelSlugs, ListedModelsByPriorityThenSlug) {
  // Equal priorities fall back to slug order, so "a" precedes "b", and a missing priority goes
  // last. A hidden model is dropped even with priority 0. In the second case 1.5 and
  // 9223372036854775808, one above the signed 64-bit maximum, rank equal to that maximum, leaving
  // x, y, z in slug order after -3. If no usable entry is left, the result is nullopt and not an
  // empty list.
  const struct {
    const char* name;
    const char* text;
    std::optional<std::vector<std::string>> slugs;
  } cases[] = {
      {"priority, slug, missing priority, hidden",
       R"({"models":[{"slug":"b","visibility":"list","priority":2},{"slug":"a","visibility":"list","priority":2},
                     {"slug":"c","visibility":"list"},{"slug":"d","visibility":"hide","priority":0}]})",
       std::vector<std::string>{"a", "b", "c"}},
      {"fraction and too large sort as the largest",
       R"({"models":[{"slug":"z","visibility":"list","priority":1.5},{"slug":"y","visibility":"list","priority":9223372036854775808},
                     {"slug":"x","visibility":"list","priority":9223372036854775807},{"slug":"w","visibility":"list","priority":-3}]})",
       std::vector<std::string>{"w", "x", "y", "z"}},
      {"not JSON", "{\"models\": [", std::nullopt},
      {"no models array", R"({"models":{}})", std::nullopt},
      {"not an object", R"([{"slug":"a","visibility":"list"}])", std::nullopt},
      {"no listed model", R"({"models":[{"slug":"d","visibility":"hide"},{"visibility":"list"},7]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = home() / ".codex/models_cache.json";
    testsupport::write_file(file, c.text);
    EXPECT_EQ(codex_model_slugs(whole(file)), c.slugs);
  }
}

}  // namespace
}  // namespace brackwin_core::cli_sessions
