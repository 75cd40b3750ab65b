// The pure half of the CLI bridge: both stream parsers, their text helpers and the
// lines written to Claude's standard input.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/bridge/claude_events.h"
#include "agent/bridge/codex_events.h"
#include "agent/bridge/input_lines.h"
#include "base/json.h"
#include "braklog/braklog.h"
#include "testsupport/testsupport.h"

namespace agent::bridge {
namespace {

using base::json::Json;

// Feeds literal lines to the Claude and Codex parsers and compares the events they return, then
// checks the text helpers the parsers lean on and the exact bytes of what is sent to the agents.
// Most parser checks go through describe(), which turns an event into short text, so a table row
// can state kind, content and order at once; fields that this text leaves out are checked on the
// event itself. No agent is started. The few tests that read the log call braklog::init() first
// and then search the recent lines.
std::vector<std::string> described(const std::vector<BridgeEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

// The blank lines on both sides are part of the event text. The word in parentheses follows the
// trigger, and without a trigger the parentheses go too, as the rows below show.
const std::string kManualNotice =
    "\n\n📦 대화를 압축했습니다 (수동) — 이전 맥락을 요약해 컨텍스트를 줄였습니다.\n\n";

// One input line and the described events it must give, in order. An empty list means that the
// line is accepted and yields nothing.
struct LineCase {
  std::string line;
  std::vector<std::string> events;
};

TEST(ClaudeStream, LinesBecomeEvents) {
  // Rows worth knowing before a change: slash commands lose their leading slash and non-strings
  // are skipped; tags stay in whole messages but are stripped from streamed pieces; end_turn and
  // max_tokens end the turn while tool_use does not; is_error counts only as a JSON true, so the
  // string "true" ends the turn without an error. An error text that asks for /login becomes the
  // turn's error, while "Rate limited" stays ordinary text.
  const std::vector<LineCase> cases = {
      {R"({"type":"system","subtype":"init","model":"m1","session_id":"abc","slash_commands":["/clear","compact",7]})",
       {"Status(Claude · m1)", "Model(m1)", "SessionId(abc)", "SlashCommands(clear,compact)"}},
      {R"({"type":"system","subtype":"init"})", {"Status(Claude · )"}},
      {R"({"type":"system","subtype":"init","cwd":"/p","session_id":"s","tools":["Bash"],)"
       R"("mcp_servers":[{"name":"brackwin","status":"failed","source":"dynamic"}],"model":"m","permissionMode":"default",)"
       R"("slash_commands":["review"],"apiKeySource":"none","claude_code_version":"2.1.328"})",
       {"Status(Claude · m)", "Model(m)", "SessionId(s)", "SlashCommands(review)"}},
      {R"({"type":"system","subtype":"compact_boundary","compact_metadata":{"trigger":"manual"}})",
       {"AssistantText(" + kManualNotice + ")"}},
      {R"({"type":"system","subtype":"compact_boundary","compact_metadata":{"trigger":"auto"}})",
       {"AssistantText(\n\n📦 대화를 압축했습니다 (자동) — 이전 맥락을 요약해 컨텍스트를 줄였습니다.\n\n)"}},
      {R"({"type":"system","subtype":"compact_boundary"})",
       {"AssistantText(\n\n📦 대화를 압축했습니다 — 이전 맥락을 요약해 컨텍스트를 줄였습니다.\n\n)"}},
      {R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":""},{"type":"text","text":""},)"
       R"({"type":"tool_use","name":"AskUserQuestion","input":{"questions":[{"question":"Q"}]}}],"stop_reason":"end_turn"}})",
       {"Thinking()", R"(ToolCall(AskUserQuestion, {"questions":[{"question":"Q"}]}))", "TurnDone()"}},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"<invoke>x</invoke>"}],"stop_reason":"tool_use"}})",
       {"AssistantText(<invoke>x</invoke>)"}},
      {R"({"type":"assistant","message":{"content":"text","stop_reason":"end_turn"}})", {}},
      {R"({"type":"assistant","message":{"content":[],"stop_reason":"max_tokens"}})", {"TurnDone()"}},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","content":"The tool use was rejected by the user"}]}})", {}},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","content":"<system-reminder>x</system-reminder>done"}]}})",
       {"ToolResult(done)"}},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","is_error":true,"content":[{"type":"text","text":"t"}]}]}})",
       {R"(ToolResult([{"type":"text","text":"t"}], error))"}},
      {R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"<invoke>ls</invoke>"}}})", {"AssistantText(ls)"}},
      {R"({"type":"stream_event","event":{"delta":{"type":"thinking_delta","thinking":""}}})", {"Thinking()"}},
      {R"({"type":"result","is_error":true,"subtype":"error_during_execution"})", {"TurnDone(error_during_execution)"}},
      {R"({"type":"result","is_error":true})", {"TurnDone(오류)"}},
      {R"({"type":"result","is_error":true,"errors":["x_diagnostic"],"subtype":"s"})", {"TurnDone()"}},
      // The messages of an error list read as text, one a line.
      {R"({"type":"result","is_error":true,"errors":["No conversation found with session ID: x"," second "]})",
       {"TurnDone(No conversation found with session ID: x\nsecond)"}},
      {R"({"type":"result","is_error":true,"errors":[{"code":1}]})", {R"(TurnDone([{"code":1}]))"}},
      {R"({"type":"result","is_error":"true","subtype":"s"})", {"TurnDone()"}},
      // Shapes the real agent prints without an account: an assistant message that
      // carries an error (its text is the turn's error, so the sign-in prompt can open),
      // a failed result whose subtype says success, the answer to an interrupt, and the
      // note it records for an interrupted prompt.
      {R"({"type":"assistant","message":{"model":"<synthetic>","role":"assistant","stop_reason":"stop_sequence","stop_sequence":"",)"
       R"("content":[{"type":"text","text":"Not logged in · Please run /login"}]},"error":"authentication_failed","is_api_error_message":true})",
       {"TurnDone(Not logged in · Please run /login)"}},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Invalid API key · Please run /login"}]},"error":"x"})",
       {"TurnDone(Invalid API key · Please run /login)"}},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Rate limited"}],"stop_reason":"end_turn"},"error":"rate_limit"})",
       {"AssistantText(Rate limited)", "TurnDone()"}},
      {R"({"type":"result","subtype":"success","is_error":true,"result":"Not logged in · Please run /login","terminal_reason":"api_error"})",
       {"TurnDone(Not logged in · Please run /login)"}},
      {R"({"type":"result","subtype":"success","is_error":true,"result":"Something else"})", {"TurnDone(success)"}},
      // The same answer as plain output.
      {"Not logged in · Please run /login", {"TurnDone(Not logged in · Please run /login)"}},
      {"  OAuth token revoked · Please run /login\r", {"TurnDone(OAuth token revoked · Please run /login)"}},
      {R"({"type":"control_response","response":{"subtype":"success","request_id":"interrupt","response":{"still_queued":[]}}})", {}},
      {R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"[Request interrupted by user]"}]}})", {}},
      {R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","input":"cmd"}})",
       {"PermissionRequest(r1, tool, cmd)"}},
      {R"({"type":"control_request","request_id":"r1","request":{"subtype":"other"}})", {}},
      {"  not json", {}},
      {"[1,2]", {}},
      {R"({"type":"nothing"})", {}},
  };
  for (const auto& c : cases) {
    // Comparing whole lists also catches an extra, missing or reordered event, and the input line
    // is printed to tell the rows apart.
    EXPECT_EQ(described(parse_claude_event(c.line)), c.events) << c.line;
  }
}

// Whole text blocks are marked as such (the window keeps two of them apart); streamed
// pieces of one block are not, so they join as they arrive.
TEST(BridgeStreams, WholeBlocksAreMarkedAndStreamedPiecesAreNot) {
  // Holds events that are already parsed, with one expected flag for each AssistantText among
  // them.
  struct Case {
    std::vector<BridgeEvent> events;
    std::vector<bool> blocks;
  };
  const std::vector<Case> cases = {
      {parse_claude_event(
           R"({"type":"assistant","message":{"content":[{"type":"text","text":"a."},{"type":"text","text":"b."}]}})"),
       {true, true}},
      {parse_claude_event(R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"a"}}})"), {false}},
      {parse_codex_event(R"({"type":"item.completed","item":{"type":"agent_message","text":"hi"}})"), {true}},
      {parse_codex_event(
           R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"hi"}]}})"),
       {true}},
  };
  for (const Case& c : cases) {
    std::vector<bool> blocks;
    for (const auto& e : c.events) {
      // get_if gives null for other kinds of event, so only text events add a flag and a missing
      // one shows up as a shorter list.
      if (auto* a = std::get_if<event::AssistantText>(&e)) blocks.push_back(a->block);
    }
    // The row number comes from the element's address, which works only because the loop takes c
    // by reference.
    EXPECT_EQ(blocks, c.blocks) << "case " << (&c - cases.data());
  }
}

TEST(ClaudeStream, AskUserQuestionBecomesAQuestion) {
  // The four questions cover a blank text, mixed option shapes, an options value that is not a
  // list, and the older-looking choices key used when options is absent.
  const std::string line =
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":" tu1 ","name":"AskUserQuestion","input":{"questions":[)"
      R"({"question":"  ","options":["x"]},)"
      R"({"question":" Which? ","header":" H ","multiple":true,"options":[{"label":" a ","description":" d "},"b",3,{"label":""},"  "]},)"
      R"({"question":"Other","options":"nope","choices":["c"]},)"
      R"({"question":"Fallback","choices":[{"label":"c"}]}]}}]}})";
  auto events = parse_claude_event(line);
  // The call turns into a single Question event with no ToolCall beside it. The AskUserQuestion
  // row in the table above, with no id and no options, stays a ToolCall.
  ASSERT_EQ(events.size(), 1u);
  const auto* q = std::get_if<event::Question>(&events[0]);
  ASSERT_NE(q, nullptr);
  // The blank question is gone and the id, header, text and labels are trimmed. Of five options
  // two remain: the object a with its description and the bare string b with an empty one; the
  // number and the two blank labels are dropped. "Other" has no options because its options key is
  // present, though unusable, so choices is not consulted.
  QuestionRequest want{"tu1",
                       {Question{"H", "Which?", {{"a", "d"}, {"b", ""}}, true}, Question{"", "Other", {}, false},
                        Question{"", "Fallback", {{"c", ""}}, false}}};
  EXPECT_EQ(q->request, want);
}

TEST(ClaudeStream, PermissionRequestKeepsTheWholeInput) {
  Json input = Json::object();
  // Far longer than the 2000 bytes kept for display, so the short and the full form of the input
  // must differ.
  input["command"] = std::string(10000, 'x');
  input["z"] = 1;
  input["a"] = 2;
  const std::string whole = base::json::compact(input);
  Json line = Json::object();
  line["type"] = "control_request";
  line["request_id"] = "r9";
  line["request"] = Json::object({{"subtype", "can_use_tool"}, {"tool_name", "Bash"}});
  line["request"]["input"] = input;
  auto events = parse_claude_event(base::json::compact(line));
  ASSERT_EQ(events.size(), 1u);
  const auto& p = std::get<event::PermissionRequest>(events[0]);
  EXPECT_EQ(p.tool_name, "Bash");
  // The text is plain ASCII here, so the cut falls at exactly 2000 bytes, inside the command
  // string.
  EXPECT_EQ(p.input, whole.substr(0, 2000) + "…");
  EXPECT_EQ(p.full_input, whole);
  // The answer has to be built from full_input: the shortened form ends in the middle of a string
  // and would not parse as JSON.
  const std::string allow = claude_allow_json(p.request_id, *base::json::parse(p.full_input));
  // The input must come back unchanged, key order included. The three closing braces end the inner
  // response, the outer response and the line's own object.
  EXPECT_NE(allow.find("\"updatedInput\":" + whole + "}}}\n"), std::string::npos);
}

TEST(CodexStream, LinesBecomeEvents) {
  // A command's exit code marks an error only when it is a non-zero integer. 1.5, null and a
  // number too large to hold count as no code, and a null exit_code does not fall back to
  // exitCode. With neither output nor a failing code there is no event at all. A message item
  // yields text only when completed, so its started and updated forms cannot repeat it. Only an
  // error that begins with "Reconnecting... " and a count such as 2/5 keeps the turn going; a
  // leading space is enough to end it.
  const std::vector<LineCase> cases = {
      {R"({"type":"thread.started","thread_id":"t1"})", {"SessionId(t1)", "Status(Codex)"}},
      {R"({"type":"thread.started"})", {"Status(Codex)"}},
      {R"({"type":"session_meta","payload":{"id":"s1"}})", {"SessionId(s1)", "Status(Codex)"}},
      {R"({"type":"turn.compacted"})",
       {"AssistantText(\n\n📦 대화를 압축했습니다 — 이전 맥락을 요약해 컨텍스트를 줄였습니다.\n\n)"}},
      {R"({"type":"turn.completed"})", {}},
      {R"({"type":"turn.failed","error":{"message":"boom"}})", {"TurnDone(boom)"}},
      {R"({"type":"turn.failed","error":"x"})", {"TurnDone(x)"}},
      {R"({"type":"error","message":"m"})", {"TurnDone(m)"}},
      // The agent's retries of a lost connection keep the turn running; a failed turn
      // ends it whatever its message says.
      {R"j({"type":"error","message":"Reconnecting... 2/5 (stream disconnected before completion: Connection refused (os error 111))"})j",
       {"AgentNotice(Reconnecting... 2/5 (stream disconnected before completion: Connection refused (os error 111)))"}},
      {R"j({"type":"error","message":"Reconnecting... waiting for network (Connection failed: error sending request)"})j",
       {"TurnDone(Reconnecting... waiting for network (Connection failed: error sending request))"}},
      {R"({"type":"error","message":" Reconnecting... 1/5"})", {"TurnDone( Reconnecting... 1/5)"}},
      {R"({"type":"turn.failed","error":{"message":"Reconnecting... 5/5"}})", {"TurnDone(Reconnecting... 5/5)"}},
      // Further shapes the real agent prints around a turn.
      {R"({"type":"turn.started"})", {}},
      // The agent's own account of a failure it works around is its message, not a tool.
      {R"({"type":"item.completed","item":{"id":"item_0","type":"error","message":"Falling back from WebSockets to HTTPS transport."}})",
       {"AgentNotice(Falling back from WebSockets to HTTPS transport.)"}},
      {R"({"type":"item.completed","item":{"id":"item_0","type":"error","message":""}})", {}},
      {R"({"type":"event_msg","payload":{"type":"exec_command_end","exit_code":2,"output":""}})",
       {"ToolResult(exit code 2, error)"}},
      {R"({"type":"event_msg","payload":{"type":"exec_command_end","exit_code":0,"output":""}})", {}},
      {R"({"type":"event_msg","payload":{"type":"exec_command_end","exit_code":1.5,"output":"x"}})", {"ToolResult(x)"}},
      {R"({"type":"event_msg","payload":{"type":"exec_command_end","exit_code":null,"exitCode":2,"output":""}})", {}},
      {R"({"type":"event_msg","payload":{"type":"exec_command_end","exit_code":99999999999999999999,"output":""}})", {}},
      {R"({"type":"event_msg","payload":{"type":"exec_command_begin","cmd":"ls"}})", {"ToolCall(Bash, ls)"}},
      {R"({"type":"event_msg","payload":{"type":"task_complete"}})", {"TurnDone()"}},
      {R"({"type":"event_msg","payload":{"type":"task_failed","error":{"message":"bad"}}})", {"TurnDone(bad)"}},
      {R"({"type":"item.completed","item":{"type":"command_execution","exit_code":0,"aggregated_output":"ok"}})",
       {"ToolResult(ok)"}},
      {R"({"type":"item.completed","item":{"type":"command_execution","exit_code":127}})",
       {"ToolResult(exit code 127, error)"}},
      {R"({"type":"item.started","item":{"type":"command_execution","command":"ls"}})", {"ToolCall(Bash, ls)"}},
      {R"({"type":"item.started","item":{"type":"agent_message","text":"hi"}})", {}},
      {R"({"type":"item.updated","item":{"type":"agent_message","text":"hi"}})", {}},
      {R"({"type":"item.completed","item":{"type":"agent_message","text":"hi"}})", {"AssistantText(hi)"}},
      {R"({"type":"item.completed","item":{"type":"file_change","changes":[{"path":"a"},{"file":"b"},{"path":3}]}})",
       {"ToolCall(Edit, a, b)"}},
      {R"({"type":"item.completed","item":{"type":"custom_step","command":"","text":"do it"}})",
       {"ToolCall(custom_step, do it)"}},
      {R"({"type":"item.completed","item":{"type":"mcp_tool_call","server":"s","tool":"t","arguments":{"k":1}}})",
       {R"(ToolCall(s/t, {"k":1}))"}},
      {R"({"type":"response_item","payload":{"type":"message","role":"user","content":"x"}})", {}},
      {R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]}})",
       {"AssistantText(ab)"}},
      {R"({"type":"response_item","payload":{"type":"function_call","arguments":"{}"}})", {"ToolCall(function_call, {})"}},
      {R"({"type":"response_item","payload":{"type":"function_call_output","output":"Exit code: 1"}})",
       {"ToolResult(Exit code: 1, error)"}},
      {R"({"type":"response_item","payload":{"type":"reasoning","summary":[],"text":"x"}})", {}},
  };
  for (const auto& c : cases) {
    // Each line is parsed on its own, so no row depends on the one before it.
    EXPECT_EQ(described(parse_codex_event(c.line)), c.events) << c.line;
  }
}

TEST(CodexStream, UnknownPayloadTypeIsLoggedAtInfo) {
  // Logging has to be running before the parse, since the test looks for the message among the
  // recent lines afterwards.
  braklog::init();
  EXPECT_TRUE(parse_codex_event(R"({"type":"response_item","payload":{"type":"ghost_kind"}})").empty());
  bool found = false;
  // Other tests in the same process may have logged too, so the line is searched for anywhere
  // rather than expected at the end.
  for (const auto& l : braklog::recent_lines()) found = found || l.find("[Codex] 미처리 response_item type=ghost_kind") != std::string::npos;
  EXPECT_TRUE(found);
}

TEST(BridgeHelpers, CompactJsonCutsOnCharacterBoundaries) {
  Json obj = Json::object();
  // 1993 letters plus the framing make 2001 bytes, one more than the limit, which is the smallest
  // object that gets cut.
  obj["k"] = std::string(2001 - 8, 'a');  // {"k":"…"} is 8 bytes of framing
  ASSERT_EQ(base::json::compact(obj).size(), 2001u);
  // The cut is made on the finished JSON text, so the closing brace is lost: the result is for
  // display and not for parsing.
  EXPECT_EQ(compact_json(obj), base::json::compact(obj).substr(0, 2000) + "…");

  // A plain cut at byte 2000 would split the three-byte character, so the cut moves back to 1999
  // and the character is dropped whole.
  std::string text(1999, 'a');
  text += "한";  // bytes 1999..2001
  EXPECT_EQ(compact_json(Json(text)), std::string(1999, 'a') + "…");
  // Exactly 2000 bytes pass unchanged, without the ellipsis. A JSON string is taken as its bare
  // text; its two quotes would otherwise push it over the limit.
  EXPECT_EQ(compact_json(Json(std::string(2000, 'b'))), std::string(2000, 'b'));
  EXPECT_EQ(compact_json(Json(std::string(3000, 'b'))), std::string(2000, 'b') + "…");
}

TEST(BridgeHelpers, TextCleaners) {
  // Two kinds of markup are handled differently: tags ending in _status or _error go but their
  // content stays, while system-reminder and turn_aborted go together with their content, up to
  // the end of the text if never closed. Other tags stay, as does a name with a space in it, and a
  // stray "<" ahead of a tag leaves the text as it was. Outer spaces are trimmed where something
  // was removed, yet text without tags keeps them.
  const std::vector<std::pair<std::string, std::string>> noise = {
      {"a <task_status>ok</task_status> b", "a ok b"},
      {"x <b>bold</b>", "x <b>bold</b>"},
      {"x <a b_error>", "x <a b_error>"},
      {"keep <system-reminder>never closed", "keep"},
      {"a < b <x_error>c", "a < b <x_error>c"},
      {"<tool_use_error>bad</tool_use_error>", "bad"},
      {"  no tags  ", "  no tags  "},
      {"<turn_aborted>gone</turn_aborted> y <system-reminder>r</system-reminder>z", "y z"},
      // Many short names, each seen again later: the list of names grows while the
      // earlier ones are still being looked up.
      {"<a_error><b_error><c_error><d_error><e_error><f_error>1<a_error><f_error>2", "12"},
  };
  for (const auto& [in, want] : noise) EXPECT_EQ(clean_cli_noise(in), want) << in;
  // Many distinct short tag names: the list of names grows (and moves) while the scan
  // still looks earlier names up.
  std::string many, kept;
  // Each round adds a new name and a number: <t0_status>0, <t1_status>1 and so on. Only the
  // numbers and spaces should survive.
  for (int i = 0; i < 40; ++i) {
    many += fmt::format("<t{}_status>{} ", i, i);
    kept += fmt::format("{} ", i);
  }
  // Uses the first name again after forty have been collected, so a reference into the list kept
  // from before it moved would show up here.
  EXPECT_EQ(clean_cli_noise(many + "<t0_status>end"), kept + "end");
  EXPECT_EQ(strip_cli_xml_tags("<invoke>ls</invoke>"), "ls");
  EXPECT_EQ(strip_cli_xml_tags("<tool_calls><invoke>a</invoke></tool_calls>"), "a");
  // An opening tag with attributes is not recognised and stays, but the bare closing tag still
  // goes, leaving the text unbalanced. The next line shows that such a result passes through again
  // unchanged.
  EXPECT_EQ(strip_cli_xml_tags(R"(<invoke name="x">ls</invoke>)"), R"(<invoke name="x">ls)");
  EXPECT_EQ(strip_cli_xml_tags(R"(<invoke name="x">ls)"), R"(<invoke name="x">ls)");
}

TEST(BridgeHelpers, ErrorAndLimitTests) {
  // The word "error" starts after more than 400 characters. Output that mentions an error this
  // late is not taken as a failure.
  const std::string late = std::string(401, 'x') + " error: late";
  // A number after "exit code:" decides: 0 is no error and 1 is one. Where no number follows, the
  // rest of the text is still searched, so "permission denied" on the next line makes it an error.
  const std::vector<std::pair<std::string, bool>> output = {
      {"Exit code: 0", false}, {"exit code: 1", true}, {"exit code: none", false},
      {"exit code: none\npermission denied", true}, {late, false}, {"Error: boom", true},
  };
  for (const auto& [text, want] : output) EXPECT_EQ(codex_output_is_error(text), want) << text;
  // Matching ignores case but not punctuation: "RATE LIMIT" is found and "rate-limit" is not.
  const std::vector<std::pair<std::string, bool>> limits = {
      {"Error 429: Too Many Requests", true},
      {"Quota exceeded", true},
      {"rate-limit", false},
      {"RATE LIMIT hit", true},
      {"Claude AI usage limit reached|1766048400", true},
      // An overloaded service is no limit of the user's.
      {R"(API Error: 529 {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", false}};
  for (const auto& [text, want] : limits) EXPECT_EQ(is_usage_limit(text), want) << text;
  // The two checks must stay apart on the same inputs: the overloaded reply was refused as a usage
  // limit above, and the usage limit text is refused as an overload below.
  EXPECT_TRUE(
      is_overloaded(R"(API Error: 529 {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"));
  EXPECT_FALSE(is_overloaded("Claude AI usage limit reached|1766048400"));
}

TEST(ClaudeInput, LinesAreByteExact) {
  // The agent reads one JSON object a line, so each message ends in a newline. It is a separate
  // literal because a raw string would keep \n as two characters.
  EXPECT_EQ(claude_user_message_json("hi"), R"({"type":"user","message":{"role":"user","content":"hi"}})" "\n");
  // The mode's name goes into the request id as well as the mode field, so renaming a mode changes
  // both.
  EXPECT_EQ(claude_set_permission_mode_json(claude_mode_name(1)),
            R"({"type":"control_request","request_id":"set-perm-acceptEdits","request":{"subtype":"set_permission_mode","mode":"acceptEdits"}})" "\n");
  EXPECT_EQ(claude_interrupt_json("interrupt"),
            R"({"type":"control_request","request_id":"interrupt","request":{"subtype":"interrupt"}})" "\n");
  // A refusal still has the subtype success: that field says the request was answered, and
  // behavior carries the decision.
  EXPECT_EQ(claude_deny_json("r1"),
            R"({"type":"control_response","response":{"subtype":"success","request_id":"r1","response":{"behavior":"deny","message":"사용자 거부"}}})" "\n");
  // A null input is written out as null rather than left out, so the updatedInput key is present
  // in this answer too.
  EXPECT_EQ(claude_allow_json("r1", Json()),
            R"({"type":"control_response","response":{"subtype":"success","request_id":"r1","response":{"behavior":"allow","updatedInput":null}}})" "\n");
  EXPECT_EQ(claude_tool_result_json("tu", "a\"b", true),
            R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu","content":"a\"b","is_error":true}]}})" "\n");
}

TEST(ClaudeInput, ImagesBecomeBase64Blocks) {
  braklog::init();
  testsupport::TempDir dir;
  // Upper-case extensions check that the media type ignores case. The lengths differ on purpose:
  // three bytes encode as YWJj with no padding, two as YWI= with one sign.
  testsupport::write_file(dir / "X.PNG", "abc");
  testsupport::write_file(dir / "Y.JPEG", "ab");
  const std::string missing = (dir / "missing.gif").string();

  // With an empty text there is no text block, so the image stands alone in the content list.
  EXPECT_EQ(claude_user_message_json_with_images("", {(dir / "X.PNG").string()}),
            R"({"type":"user","message":{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"YWJj"}}]}})" "\n");
  // The unreadable file comes first to show that it is skipped without losing the text or the
  // image after it.
  EXPECT_EQ(claude_user_message_json_with_images("t", {missing, (dir / "Y.JPEG").string()}),
            R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"t"},{"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"YWI="}}]}})" "\n");
  int warnings = 0;
  for (const auto& l : braklog::recent_lines()) warnings += l.find("[Claude] 이미지 읽기 실패 " + missing + ": ") != std::string::npos;
  // Must come before the next call, which tries the missing file again. The message holds a path
  // in this test's own temporary directory, so lines from other tests do not add to the count.
  EXPECT_EQ(warnings, 1);
  // When no image can be read and there is no text, the result is the plain message with a string
  // as content, not an empty list.
  EXPECT_EQ(claude_user_message_json_with_images("", {missing}), claude_user_message_json(""));
  EXPECT_EQ(image_media_type("a.webp"), "image/webp");
  // A name without an extension falls back to PNG.
  EXPECT_EQ(image_media_type("gi"), "image/png");
}

TEST(ClaudeInput, QuestionAnswers) {
  std::vector<Question> qs = {Question{"", "Q1", {}, false}, Question{"", "Q2", {}, false}};
  // Answers are matched to questions by position, and several picks for one question are joined
  // with a comma. Q2 has no entry here, so it reads as unanswered.
  EXPECT_EQ(format_question_answers(qs, {{"a", "b"}}),
            R"(User has answered your questions: "Q1"="a, b", "Q2"="Unanswered". You can now continue with the user's answers in mind.)");
  // A blank pick counts as no answer, and an entry beyond the last question is ignored.
  EXPECT_EQ(format_question_answers(qs, {{" "}, {"x"}, {"extra"}}),
            R"(User has answered your questions: "Q1"="Unanswered", "Q2"="x". You can now continue with the user's answers in mind.)");
}

TEST(McpConfig, BothAgentsGetTheOwnExecutable) {
  EXPECT_EQ(claude_mcp_config_json("/opt/bw/brackwin"),
            R"({"mcpServers":{"brackwin":{"type":"stdio","command":"/opt/bw/brackwin","args":["--mcp-serve"]}}})");
  // Each setting is a pair of arguments, -c and key=value. The path is in single quotes, a TOML
  // literal string, in which backslashes need no escaping.
  EXPECT_EQ(codex_mcp_config_args("/opt/bw/brackwin"),
            (std::vector<std::string>{"-c", "mcp_servers.brackwin.command='/opt/bw/brackwin'", "-c",
                                      R"(mcp_servers.brackwin.args=["--mcp-serve"])"}));
  EXPECT_EQ(codex_mcp_config_args("/o'p/b\\w\"\n")[1], R"(mcp_servers.brackwin.command="/o'p/b\\w\"\u000A")");
}

}  // namespace
}  // namespace agent::bridge
