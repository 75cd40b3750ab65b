#include "brackwin/messages/agent_notes.h"

#include "agent/reply_cap.h"
#include "brackwin_core/chat_session.h"
#include "brackwin/messages/stored_forms.h"

namespace brackwin {

namespace i18n = brackwin_core::i18n;

namespace {

// The notes the program writes into a conversation, by their catalogue row. The built-in
// agent's are stored in the Korean row's words; a CLI pane's were written in the window's
// language of the moment. Either way a note is found by the words of any language's row
// and drawn in the window's own, with the parts that filled its placeholders as they are.
constexpr StoredForm kNotes[] = {
    {"agent.note.approved"},
    {"agent.note.denied"},
    {"cli.resume.stopped"},
    {"agent.reply.cut_off"},
    {"cli.session_started"},
    {"cli.start_failed"},
    {"cli.spawn_failed"},
    {"cli.model.changed"},
    {"cli.model.failed"},
    {"cli.offline"},
    {"cli.compacted"},
    {"cli.compacted_manual"},
    {"cli.compacted_auto"},
    // An agent's ended session, an undescribed error and the bridge's own accounts
    // follow a warning sign.
    {"cli.session_ended", "⚠️ "},
    {"cli.session_ended_why", "⚠️ "},
    {"cli.error_code", "⚠️ "},
    {"cli.error", "⚠️ "},
    {"cli.output_closed", "⚠️ "},
    {"cli.permission_undelivered", "⚠️ "},
    {"cli.question_undelivered", "⚠️ "},
    {"cli.prompt_undelivered", "⚠️ "},
    {"cli.codex.run_failed", "⚠️ "},
    {"cli.ended_by_signal", "⚠️ "},
    {"cli.exited_with_status", "⚠️ "},
    {"cli.tls_roots_missing", "⚠️ "},
    // A usage limit with the time it resets follows its own sign.
    {"limit.resets", "🚫 "},
};

const StoredForms& notes() {
  static const StoredForms forms(kNotes, i18n::kAllLangs);
  return forms;
}

}  // namespace

std::string cut_off_mark() { return brackwin_core::session::stored_cut_off_mark(); }

std::string notes_in_language(std::string_view text, i18n::Lang lang) {
  std::string out;
  append_notes_in_language(text, lang, out);
  return out;
}

void append_notes_in_language(std::string_view text, i18n::Lang lang, std::string& out) {
  out.reserve(out.size() + text.size());
  // A reply cut to its tail starts with the cut notice, on a line of its own.
  static const std::string stored_cut = agent::cut_notice_in(i18n::Lang::Korean) + "\n";
  if (text.starts_with(stored_cut)) {
    out += agent::cut_notice_in(lang);
    out += '\n';
    text.remove_prefix(stored_cut.size());
  }
  notes().append_redrawn(text, lang, out);
}

}  // namespace brackwin
