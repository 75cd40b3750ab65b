#include <gtest/gtest.h>

#include <string>

#include "agent/model/model.h"
#include "agent/output_cap.h"
#include "agent/planish.h"
#include "agent/tool_label.h"

namespace {

using agent::Json;

const std::string kNotice =
    "Plan/todo tool call noted. Brackwin does not expose todo_* tools; continue in normal text. The user manages "
    "To-Do items directly in the Workspace UI.";

// The marker between head and tail; n counts the bytes left out, not characters.
std::string omission(size_t n) {
  return "\n\n…[중간 " + std::to_string(n) +
         " bytes 생략 — 출력이 커서 head/tail 만 표시. 더 좁은 명령/패턴으로 다시 시도하세요]…\n\n";
}

TEST(CapOutput, KeepsShortOutputsAndCutsLongOnesOnCharacterBoundaries) {
  // 30,000 bytes is the longest output that passes unchanged.
  std::string exact(30000, 'a');
  EXPECT_EQ(agent::cap_output(exact), exact);

  // At 30,001 bytes, one over the limit, the output is cut to 20,000 of head and 8,000 of tail,
  // which leaves out 2,001.
  std::string ascii = std::string(20000, 'h') + std::string(2001, 'm') + std::string(8000, 't');
  EXPECT_EQ(agent::cap_output(ascii), std::string(20000, 'h') + omission(2001) + std::string(8000, 't'));

  // "한" (three bytes) starting at byte 19,999 straddles byte 20,000: the head stops
  // before it, and the omitted count grows by the bytes the head gave up.
  std::string wide = std::string(19999, 'h') + "한" + std::string(10000, 'm') + std::string(8000, 't');
  EXPECT_EQ(agent::cap_output(wide), std::string(19999, 'h') + omission(3 + 10000) + std::string(8000, 't'));
}

TEST(CapOutput, TailStartsOnACharacterBoundary) {
  // A three-byte character across the tail's first byte is left out whole.
  std::string text = std::string(25000, 'h') + "한" + std::string(7999, 't');
  // Of 33,002 bytes the last 8,000 would start at 25,002, the third byte of "한". The tail moves on
  // to 25,003, so 25,003 - 20,000 = 5,003 bytes are omitted.
  std::string capped = agent::cap_output(text);
  EXPECT_EQ(capped, std::string(20000, 'h') + omission(5003) + std::string(7999, 't'));
}

// The argument is cut after 50 characters, not bytes: the Korean pattern has 56 and keeps 50. A
// missing or non-string argument, or arguments that are no object, leave the bare name. Plan calls
// show the first item, untrimmed, and how many follow.
TEST(ToolLabel, Table) {
  struct Case {
    const char* name;
    const char* args;
    std::string label;
  } cases[] = {
      {"bash", R"({"command":"ls -la"})", "bash(ls -la)"},
      {"bash", R"({"command":"123456789012345678901234567890123456789012345678901234567890"})",
       "bash(12345678901234567890123456789012345678901234567890…)"},
      {"grep", R"({"pattern":"가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라마바사아자차카타파하"})",
       "grep(가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라마바사아…)"},
      {"read_file", R"({})", "read_file"},
      {"read_file", R"({"path":5})", "read_file"},
      {"read_file", R"(["src"])", "read_file"},
      {"fs__read", R"({"path":"a"})", "fs__read"},
      {"kanban_add", R"({"path":"a"})", "kanban_add"},
      {"TodoWrite", R"({"todos":[{"content":"a"},{"content":"b"},{"content":"c"}]})", "plan/todo · a +2"},
      {"update_plan", R"({"plan":[]})", "plan/todo update"},
      {"todo_add", R"({"items":["  only one  "]})", "plan/todo ·   only one  "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent::tool_label(c.name, Json::parse(c.args)), c.label) << c.name << " " << c.args;
  }
}

// Names match whole and by case, with no trimming: "plan " and "PLAN" are not planish.
TEST(Planish, NamesAreExact) {
  for (const char* n : {"plan", "Plan", "todo_add", "TodoRead", "todo_list", "TodoWrite", "exit_plan", "todo_update",
                        "todo_remove", "update_plan"}) {
    EXPECT_TRUE(agent::is_planish_tool(n)) << n;
  }
  for (const char* n : {"todo", "todowrite", "PLAN", "plan ", "update_plans", ""}) {
    EXPECT_FALSE(agent::is_planish_tool(n)) << n;
  }
}

TEST(Planish, ItemsTable) {
  struct Case {
    const char* args;
    std::vector<std::string> items;
  } cases[] = {
      {R"({"plan":null,"todos":["a"]})", {}},
      {R"({"todos":[{"step":5,"content":"x"}]})", {}},
      {R"({"steps":[" \n ", "two\nlines", 7, {"title":"t"}, {"other":"o"}]})", {"two lines", "t"}},
      {R"({"items":{"a":"b"}})", {}},
      {R"("plan")", {}},
      {R"({"plan":[{"text":"x","step":"s"}]})", {"s"}},
  };
  for (const Case& c : cases) EXPECT_EQ(agent::planish_items(Json::parse(c.args)), c.items) << c.args;
}

TEST(Planish, OutcomeNamesTheToolOrListsTheItems) {
  // Without items the reply names the tool; with items it lists them instead. Neither is an error,
  // so the model can simply go on.
  agent::ToolOutput bare = agent::planish_outcome("exit_plan", Json());
  EXPECT_EQ(bare.text, kNotice + "\n\nTool: exit_plan");
  EXPECT_FALSE(bare.is_error);
  agent::ToolOutput listed = agent::planish_outcome("TodoWrite", Json::parse(R"({"todos":["a","b"]})"));
  EXPECT_EQ(listed.text, kNotice + "\n\nItems:\n- a\n- b");
  EXPECT_FALSE(listed.is_error);
}

TEST(Model, MessageTextJoinsTextBlocksOnly) {
  agent::Message m{agent::Role::Assistant,
                   {agent::text_block("a"), agent::tool_use_block("1", "bash", Json::object()), agent::text_block("b")}};
  // Text blocks are joined with nothing between them, and tool uses and results add nothing.
  EXPECT_EQ(agent::Message::text(m), "ab");
  agent::Message results{agent::Role::User, {agent::tool_result_block("1", "out", false)}};
  EXPECT_EQ(agent::Message::text(results), "");
}

TEST(Model, AtomicFlagIsACancel) {
  std::atomic<bool> flag{false};
  agent::FlagCancel cancel(flag);
  EXPECT_FALSE(cancel.is_cancelled());
  // The change is seen after construction, so FlagCancel looks at the caller's flag and the flag
  // has to outlive it.
  flag = true;
  EXPECT_TRUE(cancel.is_cancelled());
}

}  // namespace
