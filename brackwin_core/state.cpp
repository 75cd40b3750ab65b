#include "brackwin_core/state.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/utf8.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/project_name.h"
#include "fuzzy/fuzzy.h"

namespace brackwin_core::state {
namespace {

namespace utf8 = base::utf8;

// The catalogue text of a new session's default name; `apply_auto_title` renames only
// labels that still have this shape in some language.
constexpr std::string_view kDefaultNameKey = "session.default_name";

size_t clamp_boundary(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  if (!utf8::is_boundary(text, offset)) {
    assert(false && "offset inside a character");
    offset = utf8::floor_boundary(text, offset);
  }
  return offset;
}

// Length of the run of ASCII bytes starting at `i`, eight bytes at a time: the input
// method asks for offsets in texts as large as the biggest editable file.
size_t ascii_run(std::string_view s, size_t i) {
  const size_t start = i;
  while (i + 8 <= s.size()) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - start;
}

// Backspace in a query: the character before its caret, or its selection. A marked
// composition wholly before the deleted text stays marked.
void query_backspace(std::string& query, std::optional<Range>& marked, editbuffer::FieldCursor& cursor, size_t& index) {
  const Range sel = cursor.selection(query);
  const size_t from = sel.start < sel.end || sel.start == 0 ? sel.start : utf8::prev_boundary(query, sel.start);
  const std::optional<Range> kept = marked && marked->end <= from ? marked : std::nullopt;
  editbuffer::edit_field(query, marked, cursor, [](editbuffer::TextEdit& e) { e.delete_backward(); });
  marked = kept;
  index = 0;
}

// The last space-separated word of the draft and its start offset.
std::pair<std::string_view, size_t> last_word(std::string_view draft) {
  const size_t space = draft.rfind(' ');
  const size_t start = space == std::string_view::npos ? 0 : space + 1;
  return {draft.substr(start), start};
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Full Unicode lower-casing into a reused buffer, with the single-character mappings
// of non-ASCII characters cached: a search lower-cases every visible message on each
// keystroke, and asking ICU for every Hangul syllable would dominate it.
class Lowerer {
 public:
  const std::string& lower(std::string_view s) {
    out_.clear();
    size_t i = 0;
    while (i < s.size()) {
      // A run of ASCII bytes in one tight loop.
      size_t run = i;
      while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
      if (run > i) {
        const size_t at = out_.size();
        out_.resize(at + (run - i));
        for (size_t k = i; k < run; ++k) {
          const char c = s[k];
          out_[at + (k - i)] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
        i = run;
        if (i == s.size()) break;
      }
      size_t len = 1;
      const char32_t cp = utf8::decode_at(s, i, &len);
      if (cp == 0xFFFD) {
        out_.append(s.substr(i, len));  // invalid bytes (or U+FFFD itself) stay as they are
      } else {
        append_lower(cp);
      }
      i += len;
    }
    return out_;
  }

 private:
  struct Slot {
    char32_t cp = 0;  // 0: empty
    char32_t lower = 0;
  };

  void append_lower(char32_t cp) {
    Slot& slot = cache_[cp % cache_.size()];
    if (slot.cp == cp) {
      utf8::append(out_, slot.lower);
      return;
    }
    const std::u32string mapped = utf8::to_lower_full(cp);
    for (char32_t c : mapped) utf8::append(out_, c);
    if (mapped.size() == 1) slot = Slot{cp, mapped[0]};
  }

  std::string out_;
  std::vector<Slot> cache_ = std::vector<Slot>(4096);
};

int tab_rank(WorkspaceTab tab) {
  switch (tab) {
    case WorkspaceTab::Calendar: return 0;
    case WorkspaceTab::Todo: return 1;
    case WorkspaceTab::Kanban: return 2;
    case WorkspaceTab::Dashboard: return 3;
  }
  return 3;
}

}  // namespace

// Computed in 64 bits so an extreme delta cannot overflow.
size_t wrap_index(int32_t delta, size_t index, size_t n) {
  const int64_t count = static_cast<int64_t>(n);
  const int64_t sum = static_cast<int64_t>(delta) + static_cast<int64_t>(std::min(index, n - 1));
  return static_cast<size_t>(((sum % count) + count) % count);
}

std::string default_session_name(i18n::Lang lang, size_t number) {
  return i18n::tf(lang, kDefaultNameKey, std::to_string(number));
}

bool is_default_session_name(std::string_view label) {
  for (i18n::Lang lang : i18n::kAllLangs) {
    // The text around the number: "새 세션 " and "", "New session " and "", ….
    const std::string_view text = i18n::t(lang, kDefaultNameKey);
    const size_t open = text.find('{');
    const size_t close = text.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) continue;
    const std::string_view before = text.substr(0, open), after = text.substr(close + 1);
    if (label.size() <= before.size() + after.size() || !label.starts_with(before) || !label.ends_with(after)) {
      continue;
    }
    const std::string_view number = label.substr(before.size(), label.size() - before.size() - after.size());
    if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  }
  return false;
}

const PaletteCommand kPaletteCommands[kPaletteCommandCount] = {
    {"새 세션", "현재 프로젝트에 세션 생성", "palette.new_session"},
    {"프로젝트 열기", "폴더 선택", "palette.open_project"},
    {"터미널 토글", "하단 터미널 패널", "palette.toggle_terminal"},
    {"사이드 패널 토글", "Files/Review/Todo", "palette.toggle_side"},
    {"변경사항 리뷰", "git diff", "palette.review"},
    {"설정 열기", "환경설정", "palette.settings"},
    {"세션 포크", "현재 세션 복제", "palette.fork"},
    {"새 창", "창 하나 더 열기", "palette.new_window", "cmd+shift+n"},
    {"창 닫기", "이 창 닫기", "palette.close_window", "cmd+w"},
    {"Brackwin 종료", "모든 세션 저장 후 종료", "palette.quit", "cmd+q"},
};

const SlashCommand kSlashCommands[6] = {
    {"new", "새 세션", "현재 프로젝트에 새 세션 생성"},
    {"compact", "대화 압축", "컨텍스트를 요약해 토큰 절약"},
    {"mcp", "MCP 서버", "설정된 MCP 서버·툴 보기 (.brackwin/mcp.json)"},
    {"clear", "대화 비우기", "타임라인 초기화"},
    {"review", "변경사항 리뷰", "git diff 를 리뷰 패널로"},
    {"fork", "세션 포크", "현재 세션을 복제"},
};

// ---- Settings words ----

std::string_view key(ModelMode mode) {
  switch (mode) {
    case ModelMode::Flow: return "flow";
    case ModelMode::Logic: return "logic";
    case ModelMode::Architect: return "architect";
  }
  return "flow";
}

std::string_view key(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::AcceptEdits: return "acceptEdits";
    case PermissionMode::Plan: return "plan";
    case PermissionMode::BypassPermissions: return "bypassPermissions";
  }
  return "acceptEdits";
}

std::string_view key(WorkspaceTab tab) {
  switch (tab) {
    case WorkspaceTab::Todo: return "todo";
    case WorkspaceTab::Kanban: return "kanban";
    case WorkspaceTab::Calendar: return "calendar";
    case WorkspaceTab::Dashboard: return "dashboard";
  }
  return "calendar";
}

std::optional<ModelMode> model_mode_from_key(std::string_view word) {
  for (ModelMode m : {ModelMode::Flow, ModelMode::Logic, ModelMode::Architect}) {
    if (key(m) == word) return m;
  }
  return std::nullopt;
}

std::optional<PermissionMode> permission_mode_from_key(std::string_view word) {
  for (PermissionMode m : {PermissionMode::AcceptEdits, PermissionMode::Plan, PermissionMode::BypassPermissions}) {
    if (key(m) == word) return m;
  }
  return std::nullopt;
}

std::optional<WorkspaceTab> workspace_tab_from_key(std::string_view word) {
  for (WorkspaceTab t : {WorkspaceTab::Todo, WorkspaceTab::Kanban, WorkspaceTab::Calendar, WorkspaceTab::Dashboard}) {
    if (key(t) == word) return t;
  }
  return std::nullopt;
}

// ---- Composer ----

void AppState::composer_kill_to_line_end() {
  const size_t caret = clamp_boundary(draft, draft_caret());
  composer().delete_range(caret, draft.size());
}

void AppState::composer_delete_to_line_start() {
  const size_t caret = clamp_boundary(draft, draft_caret());
  composer().delete_range(0, caret);
}

std::string AppState::composer_selected_text() const {
  const size_t s = std::min(draft_sel_start, draft.size());
  const size_t e = std::clamp(draft_sel_end, s, draft.size());
  return draft.substr(s, e - s);
}

void AppState::composer_clear() { set_draft({}); }

void AppState::set_draft(std::string text) {
  draft = std::move(text);
  draft_sel_start = draft_sel_end = draft.size();
  draft_reversed = false;
  draft_marked.reset();
  draft_undo.clear();
  draft_redo.clear();
}

void AppState::replace_draft(std::string_view text) {
  auto edit = composer();
  edit.move_to(0, false);
  edit.move_to(draft.size(), true);
  edit.insert(text);
}

void AppState::open_editor(FileEditor file) {
  // A read-only view takes the keyboard too: its navigation keys and its search are
  // what the file just opened is read with.
  editor_focus = true;
  composer_focus = false;
  editor = std::move(file);
}

// ---- Input routing ----

InputLayers AppState::model_layers() const {
  InputLayers layers;
  layers.add_if(settings_open, InputLayer::Settings);
  layers.add_if(palette_open, InputLayer::Palette);
  layers.add_if(file_picker_open, InputLayer::FilePicker);
  // The terminal's bar is drawn in the terminal panel: with the panel hidden it takes
  // no keys (they would go to a field nobody sees).
  const bool hidden_terminal_bar = search_terminal && !search_file && !terminal_open;
  layers.add_if(search_open && !hidden_terminal_bar, InputLayer::Search);
  // The surface: the open file with the keyboard, else the composer. A read-only view
  // takes keys (to move and search) but no text, and gives way to a focused composer.
  const bool editor_surface =
      editor_focus && shell == Shell::Workbench && editor && !(editor->read_only && composer_focus);
  layers.add(editor_surface ? InputLayer::Editor : InputLayer::Composer);
  return layers;
}

InputTarget AppState::input_target() const { return text_target(model_layers()).value_or(InputTarget::Composer); }

const std::string& AppState::target_text() const {
  switch (input_target()) {
    case InputTarget::Palette: return palette_query;
    case InputTarget::Editor: return editor->buffer.text;
    case InputTarget::Search: return search_query;
    case InputTarget::FilePicker: return file_picker_query;
    case InputTarget::Composer: return draft;
  }
  return draft;
}

void AppState::ime_splice(size_t start, size_t end, std::string_view text, bool mark, editbuffer::Clock::time_point now) {
  switch (input_target()) {
    case InputTarget::Palette:
    case InputTarget::Search:
    case InputTarget::FilePicker:
      // Typed text goes where the query's caret is, and undoes as typing does.
      edit_query([&](editbuffer::TextEdit& e) { e.type(start, end, text, mark, now); });
      return;
    case InputTarget::Editor: {
      if (editor->read_only) return;
      // A composition and the typing around it are one undo step (until a pause).
      editor->buffer.edit().type(start, end, text, mark, now);
      return;
    }
    case InputTarget::Composer:
      composer().type(start, end, text, mark, now);
      return;
  }
}

size_t AppState::ime_utf16_from_utf8(size_t offset) const {
  const std::string& text = target_text();
  const size_t p = clamp_boundary(text, offset);
  const std::string_view before(text.data(), p);
  size_t units = 0;
  size_t i = 0;
  while (i < p) {
    if (const size_t run = ascii_run(before, i); run > 0) {
      units += run;
      i += run;
      continue;
    }
    size_t len = 1;
    const char32_t cp = utf8::decode_at(text, i, &len);
    units += cp > 0xFFFF ? 2 : 1;
    i += len;
  }
  return units;
}

size_t AppState::ime_utf8_from_utf16(size_t utf16) const {
  // The first character boundary at or past the UTF-16 offset, so an offset inside a
  // surrogate pair never lands inside the character.
  const std::string& text = target_text();
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (units >= utf16) return i;
    const size_t wanted = utf16 - units;
    const std::string_view window(text.data(), wanted >= text.size() - i ? text.size() : i + wanted);
    if (const size_t run = ascii_run(window, i); run > 0) {
      units += run;
      i += run;
      continue;
    }
    size_t len = 1;
    const char32_t cp = utf8::decode_at(text, i, &len);
    units += cp > 0xFFFF ? 2 : 1;
    i += len;
  }
  return text.size();
}

// ---- Palette ----

std::vector<size_t> AppState::palette_matches() const {
  fuzzy::Matcher matcher(palette_query);
  std::vector<std::pair<int32_t, size_t>> scored;
  for (size_t i = 0; i < std::size(kPaletteCommands); ++i) {
    // The title as the row shows it in the interface language, and the Korean one,
    // whichever matches better.
    const std::string shown(i18n::t(lang, std::string(kPaletteCommands[i].key) + ".title"));
    auto score = matcher.score(shown);
    if (auto korean = matcher.score(kPaletteCommands[i].title); korean && (!score || *korean > *score)) score = korean;
    if (score) scored.emplace_back(*score, i);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<size_t> out;
  out.reserve(scored.size());
  for (const auto& [score, index] : scored) out.push_back(index);
  return out;
}

void AppState::palette_move(int32_t delta) {
  const size_t n = palette_matches().size();
  if (n == 0) return;
  palette_index = wrap_index(delta, palette_index, n);
}

size_t AppState::palette_select() {
  const auto matches = palette_matches();
  if (matches.empty()) return kNoCommand;
  const size_t command = matches[std::min(palette_index, matches.size() - 1)];
  palette_open = false;
  palette_marked.reset();
  switch (command) {
    case kPaletteNewSession: new_session(); break;
    case kPaletteToggleTerminal: terminal_open = !terminal_open; break;
    case kPaletteToggleSide: side_panel_open = !side_panel_open; break;
    case kPaletteReview:
      review_open = true;
      side_panel_open = true;
      break;
    case kPaletteSettings: settings_open = true; break;
    default: break;  // choosing a folder, forking and the window commands are the caller's
  }
  return command;
}

void AppState::palette_backspace() { query_backspace(palette_query, palette_marked, palette_cursor, palette_index); }

// ---- Slash commands ----

std::vector<size_t> AppState::slash_matches() const {
  std::vector<size_t> out;
  if (draft.empty() || draft[0] != '/') return out;
  const std::string_view rest = std::string_view(draft).substr(1);
  if (rest.find(' ') != std::string_view::npos) return out;
  const std::string query = utf8::to_lower(rest);
  for (size_t i = 0; i < std::size(kSlashCommands); ++i) {
    const SlashCommand& cmd = kSlashCommands[i];
    if (cmd.name.find(query) != std::string_view::npos ||
        utf8::to_lower(cmd.title).find(query) != std::string::npos) {
      out.push_back(i);
    }
  }
  return out;
}

void AppState::slash_move(int32_t delta) {
  const size_t n = slash_matches().size();
  if (n == 0) return;
  slash_index = wrap_index(delta, slash_index, n);
}

std::optional<std::string> AppState::apply_slash() {
  const auto matches = slash_matches();
  if (matches.empty()) return std::nullopt;
  std::string name(kSlashCommands[matches[std::min(slash_index, matches.size() - 1)]].name);
  slash_index = 0;
  if (run_command(name)) {
    draft.clear();
  } else {
    draft = "/" + name + " ";
  }
  draft_marked.reset();
  draft_sel_start = draft_sel_end = draft.size();
  draft_reversed = false;
  return name;
}

bool AppState::run_command(std::string_view name) {
  if (name == "new") {
    new_session();
  } else if (name == "compact") {
    compact_conversation();
  } else if (name == "clear") {
    messages.clear();
    hidden_messages.clear();
  } else if (name != "mcp") {  // "mcp" lists servers in the view; nothing to do here
    return false;
  }
  return true;
}

// ---- @-mentions ----

std::optional<std::string_view> AppState::at_query() const {
  const auto [word, start] = last_word(draft);
  if (word.empty() || word[0] != '@') return std::nullopt;
  const std::string_view query = word.substr(1);
  if (query.find('@') != std::string_view::npos) return std::nullopt;
  return query;
}

void AppState::apply_at(std::string_view path) {
  const auto [word, start] = last_word(draft);
  if (word.empty() || word[0] != '@') return;
  const size_t slash = path.rfind('/');
  const std::string_view file_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  draft.resize(start);
  draft += '@';
  // The draft is text: a name that is not UTF-8 shows its replacement marks there, while
  // the attachment keeps the path's bytes.
  draft += utf8::lossy(file_name);
  draft += ' ';
  draft_marked.reset();
  draft_sel_start = draft_sel_end = draft.size();
  draft_reversed = false;
  if (!contains(attachments, path)) attachments.emplace_back(path);
}

// ---- Message search ----

std::vector<size_t> AppState::search_matches() const {
  std::vector<size_t> out;
  if (search_terminal || search_file) return out;
  const std::string query = utf8::to_lower(utf8::trim(search_query));
  if (query.empty()) return out;
  Lowerer lowerer;
  for (size_t i = 0; i < messages.size(); ++i) {
    const std::string& text = lowerer.lower(messages[i].text);
    if (memmem(text.data(), text.size(), query.data(), query.size()) != nullptr) out.push_back(i);
  }
  return out;
}

void AppState::search_move(int32_t delta) {
  const size_t n = search_matches().size();
  if (n == 0) {
    search_index = 0;
    return;
  }
  search_index = wrap_index(delta, search_index, n);
}

void AppState::search_backspace() { query_backspace(search_query, search_marked, search_cursor, search_index); }

void AppState::file_picker_backspace() {
  query_backspace(file_picker_query, file_picker_marked, file_picker_cursor, file_picker_index);
}

// ---- Projects and sessions ----

size_t AppState::ensure_project(std::string_view name) {
  for (size_t i = 0; i < projects.size(); ++i) {
    if (projects[i].name == name) return i;
  }
  projects.push_back(Project{std::string(name), {}, true});
  return projects.size() - 1;
}

void AppState::set_pane_root(size_t pane, std::string root) {
  const std::string project = project_name_from_root(root);
  if (pane < pane_roots.size()) pane_roots[pane] = std::move(root);
  ensure_project(project);
}

void AppState::remove_project(size_t index) {
  if (index < projects.size()) projects.erase(projects.begin() + static_cast<ptrdiff_t>(index));
}

void AppState::prune_orphan_projects() {
  std::vector<std::string> names;
  for (const auto& root : pane_roots) {
    if (root) names.push_back(project_name_from_root(*root));
  }
  if (names.empty()) return;
  // A project with saved sessions keeps its card when its pane moves to another folder:
  // its sessions stay reachable from the sidebar.
  std::erase_if(projects, [&](const Project& p) { return p.sessions.empty() && !contains(names, p.name); });
}

void AppState::new_session() {
  // No label yet: the first turn claims one, so that a session nobody wrote in is
  // neither stored nor listed.
  session_label.clear();
  messages.clear();
  hidden_messages.clear();
  folded = 0;
}

void AppState::adopt_session() {
  if (!session_label.empty()) return;
  std::optional<size_t> project;
  if (active_pane < pane_roots.size() && pane_roots[active_pane]) {
    project = ensure_project(project_name_from_root(*pane_roots[active_pane]));
  } else if (!projects.empty()) {
    project = 0;
  }
  session_label = project ? claim_label_in(*project) : default_session_name(lang, 1);
}

std::string AppState::claim_session_label(std::string_view project) { return claim_label_in(ensure_project(project)); }

std::string AppState::claim_label_in(size_t project) {
  // The smallest free number, not the count plus one: after an archive the count can
  // name a label that still exists, and two sessions would share one file. The index
  // too: another window may have stored a session of the project since this one
  // listed them.
  auto& sessions = projects[project].sessions;
  std::vector<std::string> stored;
  for (auto& entry : session::load_index()) {
    if (entry.project == projects[project].name) stored.push_back(std::move(entry.label));
  }
  std::string label;
  for (size_t n = 1;; ++n) {
    label = default_session_name(lang, n);
    if (!contains(sessions, label) && !contains(stored, label)) break;
  }
  sessions.insert(sessions.begin(), label);
  projects[project].expanded = true;
  return label;
}

void AppState::archive_session(size_t project_index, size_t session_index) {
  if (project_index >= projects.size()) return;
  auto& sessions = projects[project_index].sessions;
  if (session_index >= sessions.size()) return;
  const std::string label = std::move(sessions[session_index]);
  sessions.erase(sessions.begin() + static_cast<ptrdiff_t>(session_index));
  session::delete_session(projects[project_index].name, label);
}

std::optional<std::string> AppState::auto_session_title() const { return title_of(messages); }

bool AppState::apply_auto_title() {
  std::optional<std::string> project;
  if (active_pane < pane_roots.size() && pane_roots[active_pane]) project = project_name_from_root(*pane_roots[active_pane]);
  return retitle_session(session_label, messages, project);
}

bool AppState::retitle_session(std::string& label, const std::vector<ChatMessage>& conversation,
                               const std::optional<std::string>& project) {
  if (!is_default_session_name(label)) return false;
  auto title = title_of(conversation);
  if (!title) return false;

  std::vector<std::string>* list = nullptr;
  if (project) {
    for (auto& p : projects) {
      if (p.name == *project && contains(p.sessions, label)) {
        list = &p.sessions;
        break;
      }
    }
  }
  if (!list) {
    for (auto& p : projects) {
      if (contains(p.sessions, label)) {
        list = &p.sessions;
        break;
      }
    }
  }

  std::string next = *title;
  if (list) {
    const auto old = std::find(list->begin(), list->end(), label);
    // A title equal to another session's label would make the two share one file.
    auto taken = [&](const std::string& candidate) {
      for (auto it = list->begin(); it != list->end(); ++it) {
        if (it != old && *it == candidate) return true;
      }
      return false;
    };
    for (size_t n = 2; taken(next); ++n) next = *title + " (" + std::to_string(n) + ")";
    *old = next;
  }
  label = std::move(next);
  return true;
}

// ---- Conversation ----

size_t AppState::load_more() {
  const size_t k = std::min(kLoadMoreCount, hidden_messages.size());
  const auto from = hidden_messages.end() - static_cast<ptrdiff_t>(k);
  messages.insert(messages.begin(), std::make_move_iterator(from), std::make_move_iterator(hidden_messages.end()));
  hidden_messages.erase(from, hidden_messages.end());
  return k;
}

void AppState::compact_conversation() {
  if (messages.size() <= kCompactKeep) return;
  const auto keep_from = messages.end() - static_cast<ptrdiff_t>(kCompactKeep);
  hidden_messages.insert(hidden_messages.end(), std::make_move_iterator(messages.begin()),
                         std::make_move_iterator(keep_from));
  messages.erase(messages.begin(), keep_from);
}

void AppState::show_conversation(Conversation whole, size_t hidden) {
  hidden = std::min(hidden, whole.size());
  folded = hidden;
  hidden_messages.assign(std::make_move_iterator(whole.begin()),
                         std::make_move_iterator(whole.begin() + static_cast<ptrdiff_t>(hidden)));
  whole.erase(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(hidden));
  messages = std::move(whole);
}

Conversation AppState::whole_conversation() const {
  Conversation whole;
  whole.reserve(hidden_messages.size() + messages.size());
  whole.insert(whole.end(), hidden_messages.begin(), hidden_messages.end());
  whole.insert(whole.end(), messages.begin(), messages.end());
  return whole;
}

void AppState::resolve_permission(bool approved) {
  if (!pending_permission) return;
  std::string text = std::move(*pending_permission);
  pending_permission.reset();
  messages.push_back(ChatMessage{ChatRole::Assistant, i18n::tf(lang, approved ? "perm.approved" : "perm.denied", text)});
}

// ---- Workspace tabs and layout ----

void AppState::toggle_workspace_tab(WorkspaceTab tab) {
  auto& tabs = workspace_tabs_open;
  if (auto it = std::find(tabs.begin(), tabs.end(), tab); it != tabs.end()) {
    tabs.erase(it);
    if (workspace_tab == tab && !tabs.empty()) workspace_tab = tabs.front();
    return;
  }
  const auto before = std::find_if(tabs.begin(), tabs.end(), [&](WorkspaceTab t) { return tab_rank(t) > tab_rank(tab); });
  tabs.insert(before, tab);
}

void AppState::set_split_layout(SplitLayout layout) {
  split_layout = layout;
  const size_t panes = layout.pane_count();
  if (pane_roots.size() < panes) pane_roots.resize(panes);
  if (active_pane >= panes) active_pane = 0;
}

// ---- Terminal tabs ----

void AppState::add_terminal_tab() {
  // Numbered by the count, not by the highest label: after closing "zsh" of
  // ["zsh", "zsh 2"] the next tab is a second "zsh 2".
  terminal_tabs.push_back(terminal_name + " " + std::to_string(terminal_tabs.size() + 1));
  terminal_tab = terminal_tabs.size() - 1;
  terminal_open = true;
}

void AppState::set_terminal_name(std::string name) {
  if (name.empty()) return;
  if (terminal_tabs.size() == 1 && terminal_tabs[0] == terminal_name) terminal_tabs[0] = name;
  terminal_name = std::move(name);
}

void AppState::close_terminal_tab(size_t i) {
  if (i >= terminal_tabs.size()) return;
  terminal_tabs.erase(terminal_tabs.begin() + static_cast<std::ptrdiff_t>(i));
  if (terminal_tab > i) --terminal_tab;
  if (terminal_tab >= terminal_tabs.size()) terminal_tab = terminal_tabs.empty() ? 0 : terminal_tabs.size() - 1;
  if (terminal_tabs.empty()) terminal_open = false;
}

}  // namespace brackwin_core::state
