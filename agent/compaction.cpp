/*
 * Shortens a long conversation by having the model summarise its older messages and putting that
 * summary before the ones kept. compact_history takes one index t from split_point and uses it for
 * both halves: the messages before t are rendered to plain text and sent as a single user request,
 * those from t on go to apply_compaction as they are. The caller's history is only read, so the
 * outcome is a fresh list or an error.
 */
#include "agent/compaction.h"

#include <fmt/format.h>

#include "agent/tool_label.h"
#include "base/utf8.h"

namespace agent {

const std::string_view kCompactionInstruction =
    "You are a context-compaction assistant for a coding agent. Summarize the earlier portion of the conversation so "
    "the agent can continue WITHOUT the full transcript. Preserve: the user's goals and constraints, key decisions, "
    "files/paths created or edited, important facts learned, and any unfinished tasks. Be concise and factual — use "
    "short bullet points. Do not invent details. Output only the summary.";

namespace {

// Tool results are shown to the summariser only this far (characters).
constexpr size_t kResultChars = 400;

// The index t of the split, or 0 when there is none.
size_t split_point(HistoryView history, size_t keep) {
  const size_t n = history.size();
  // Returning here also keeps n - keep below from wrapping round.
  if (n <= keep) return 0;
  // Looks backwards for the newest message with text that is not the assistant's, at or before n -
  // keep, so at least `keep` messages stay. With n = 10 and keep = 4, index 6 is the latest
  // allowed; if 6 holds only a tool result and 5 has the user's text, the split is 5.
  for (size_t i = n; i-- > 0;) {
    const Message& m = history[i];
    if (m.role == Role::Assistant || !m.has_text_block()) continue;
    if (i > n - keep) continue;
    return i;  // 0 here means no split as well
  }
  return 0;
}

}  // namespace

std::pair<HistoryView, HistoryView> split_for_compaction(HistoryView history, size_t keep) {
  size_t t = split_point(history, keep);
  return {history.first(t), history.subspan(t)};
}

std::string render_for_summary(HistoryView history, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < history.size(); ++i) {
    const Message& m = history[i];
    out += m.role == Role::Assistant ? "Assistant" : "User";
    out += ": ";
    for (const Block& b : m.blocks) {
      if (const Block::Text* t = b.text()) {
        out += t->text;
      } else if (const Block::ToolUse* u = b.tool_use()) {
        out += fmt::format("[tool {}] ", tool_label(u->name, u->input));
      } else if (const Block::ToolResult* r = b.tool_result()) {
        std::string_view content = r->content;
        // The limit is turned into a byte offset first, so the cut falls between characters and
        // not inside one.
        content = content.substr(0, base::utf8::offset_of_char(content, kResultChars));
        out += fmt::format("[{}] {} ", r->is_error ? "tool-error" : "tool-result", content);
      }
    }
    out += '\n';
  }
  return out;
}

std::vector<Message> apply_compaction(std::string_view summary, HistoryView recent) {
  std::string block = fmt::format("[Earlier conversation summary]\n{}", summary);
  std::vector<Message> out;
  // A plain user message takes the summary as its first block, which avoids two user messages in a
  // row. One with tool results is left untouched and follows a separate summary message.
  if (!recent.empty() && recent.front().role == Role::User && recent.front().has_text_block() &&
      !recent.front().has_tool_result()) {
    Message first = recent.front();
    first.blocks.insert(first.blocks.begin(), text_block(fmt::format("{}\n\n", block)));
    out.reserve(recent.size());
    out.push_back(std::move(first));
    out.insert(out.end(), recent.begin() + 1, recent.end());
    return out;
  }
  out.reserve(recent.size() + 1);
  out.push_back(Message{Role::User, {text_block(std::move(block))}});
  out.insert(out.end(), recent.begin(), recent.end());
  return out;
}

base::Result<Compaction> compact_history(const Llm& llm, HistoryView history, size_t keep, const Cancel& cancel,
                                         const TextSink& on_delta) {
  auto unchanged = [&] { return Compaction{std::vector<Message>(history.begin(), history.end()), {}, 0}; };
  const size_t t = split_point(history, keep);
  if (t == 0) return unchanged();

  std::string request = fmt::format("Summarize this earlier conversation:\n\n{}", render_for_summary(history, t));
  std::vector<Message> ask{Message{Role::User, {text_block(std::move(request))}}};
  TRY_ASSIGN(response, llm.turn(kCompactionInstruction, ask, {}, cancel, on_delta));

  std::string joined;
  for (const Block& b : response.blocks) {
    if (const Block::Text* text = b.text()) joined += text->text;
  }
  std::string summary(base::utf8::trim(joined));
  // Tested after trimming: an answer of blanks alone would otherwise replace the old messages with
  // nothing.
  if (summary.empty()) return unchanged();

  Compaction result;
  result.history = apply_compaction(summary, history.subspan(t));
  result.summary = std::move(summary);
  result.compacted = t;
  return result;
}

}  // namespace agent
