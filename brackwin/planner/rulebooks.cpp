#include "brackwin/planner/rulebooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "base/file_io.h"
#include "base/root_dir.h"
#include "base/unique_fd.h"
#include "brackwin/startup/feature_track.h"
#include "brackwin_core/file_lock.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin::planner {

namespace fs = std::filesystem;
namespace state = brackwin_core::state;

namespace {

constexpr std::string_view kTodoRulebook =
    "# 투두 (이 워크스페이스)\n"
    "이 프로젝트는 워크스페이스 투두(체크리스트)를 쓴다. '할 일 @YYYY-MM-DD' 로 마감일 지정. 전역 공유.\n"
    "에이전트는 워크스페이스 투두 입력으로 항목을 추가·완료 처리한다.\n";

constexpr std::string_view kKanbanRulebook =
    "# 칸반 (이 워크스페이스)\n"
    "이 프로젝트는 워크스페이스 칸반 보드를 쓴다(컬럼: 할 일·진행 중·완료). 보드는 앱 전역 공유.\n"
    "에이전트는 MCP 툴로 카드를 관리한다: `kanban_add`(column 0~2, title) · `kanban_move`(column, index, "
    "delta=-1/+1) · `kanban_list`.\n";

constexpr std::string_view kCalendarRulebook =
    "# 캘린더 (이 워크스페이스)\n"
    "이 프로젝트는 워크스페이스 캘린더를 쓴다(날짜 YYYY-MM-DD, 선택 시각 HH:MM). 전역 공유.\n"
    "에이전트는 MCP 툴로 일정을 관리한다: `calendar_add` · `calendar_list` · `calendar_remove`.\n";

// The admin addresses are examples on reserved example hosts; nothing ever calls them.
constexpr std::string_view kDashboardRulebook =
    "# 대시보드 시스템 (이 워크스페이스)\n"
    "\n"
    "> 이 파일은 워크스페이스 \"대시보드\" 탭의 **init** 이 생성하는 에이전트 룰북이다. 에이전트는 이\n"
    "> 워크스페이스에서 대시보드를 만들 때 아래 규약을 따른다. **토큰 등 시크릿은 절대 여기 넣지 말 것**\n"
    "> (이 파일은 LLM 컨텍스트로 주입됨) → `.brackwin/dashboard.local.toml` 에만.\n"
    "\n"
    "이 워크스페이스는 여러 프로젝트(예: ferrow·olmick·quentil)의 운영 지표(유저 추이, 결제 추이, 어드민 접근)를\n"
    "한 화면에서 실시간으로 보는 로컬 운영 대시보드를 쓴다. 각 프로젝트의 데이터는 그 프로젝트의 admin API 에서\n"
    "브라우저가 직접 가져온다(해당 서버에서 CORS 허용). brackwin 원격 서버는 데이터 경로에 절대 끼지 않는다.\n"
    "\n"
    "## 스택 (고정)\n"
    "\n"
    "- SvelteKit + Vite + Bun. 핫 리로드 우선.\n"
    "- 실행: `bun install` → `bun dev` (Vite dev 서버, 기본 :5176). brackwin 탭이 이 URL 을 연다.\n"
    "- 차트: 가벼운 차트 라이브러리 또는 순수 SVG (스캐폴드가 고른 것을 따른다).\n"
    "\n"
    "## 폴더 구조\n"
    "\n"
    "```\n"
    "<프로젝트 루트>/\n"
    "├─ .brackwin/\n"
    "│  ├─ dashboard.md            # 이 룰북 (컨텍스트로 주입됨)\n"
    "│  └─ dashboard.local.toml    # 프로젝트별 admin_url·토큰 (시크릿, git 무시)\n"
    "└─ apps/dashboard/            # SvelteKit 앱 (또는 ./dashboard/)\n"
    "   └─ src/\n"
    "      ├─ lib/projects.ts      # .local.toml 로드 + fetch\n"
    "      ├─ lib/connectors/      # 소스별 fetcher 하나씩: stripe.ts, umami.ts, adminHttp.ts\n"
    "      ├─ lib/cards/           # RevenueCard.svelte, UsersCard.svelte, AdminCard.svelte\n"
    "      └─ routes/\n"
    "         ├─ +page.svelte             # 프로젝트 그리드\n"
    "         └─ [project]/+page.svelte   # 한 프로젝트의 차트들\n"
    "```\n"
    "\n"
    "## 설정: `.brackwin/dashboard.local.toml` (시크릿 — 커밋 금지)\n"
    "\n"
    "init 이 `.gitignore` 에 `*.local.toml` 한 줄을 추가한다.\n"
    "\n"
    "```toml\n"
    "[[project]]\n"
    "name = \"ferrow\"\n"
    "admin_url = \"https://admin.ferrow.example/api\"\n"
    "auth = \"token\"            # token | apikey | login\n"
    "token = \"...\"\n"
    "metrics = [\"revenue\", \"users\", \"admin\"]\n"
    "\n"
    "[[project]]\n"
    "name = \"olmick\"\n"
    "admin_url = \"https://admin.olmick.example/api\"\n"
    "auth = \"apikey\"\n"
    "token = \"...\"\n"
    "metrics = [\"users\"]\n"
    "```\n"
    "\n"
    "## 규약 (에이전트가 지킬 것)\n"
    "\n"
    "1. 시크릿(토큰·API 키)은 `.local.toml` 에만 둔다. `dashboard.md`·코드·로그·커밋에는 절대 넣지 않는다.\n"
    "2. 데이터 소스 하나는 커넥터 하나: `src/lib/connectors/<name>.ts` 가 `fetch<Name>(cfg) -> Metric` 을 export "
    "한다.\n"
    "   admin API 는 `Authorization: Bearer <token>` 헤더(또는 `X-Api-Key`)로 부른다.\n"
    "3. 카드 하나 = 지표 하나 = `src/lib/cards/*.svelte` 컴포넌트 하나. 데이터는 props 로 받는다.\n"
    "4. 새 프로젝트는 `[[project]]` 블록 하나를 더하는 것으로 끝난다(필요하면 커넥터 하나 추가). 라우팅은 "
    "`[project]` 가 자동으로 한다.\n"
    "5. CORS 는 각 admin 서버가 대시보드 로컬 dev 서버의 origin(http://127.0.0.1:5176)에 허용한다. 실제 보안은 "
    "IP 와 토큰으로 지킨다.\n"
    "6. 모든 카드는 폴링 주기, 로딩·에러 상태, 데이터가 비었을 때의 대체 표시를 가진다.\n"
    "\n"
    "## 흔한 작업 (말로 시키면 에이전트가 이대로)\n"
    "\n"
    "- \"ferrow 결제 추이 카드 추가\" → 결제 커넥터 + `cards/RevenueCard.svelte` 를 만들고 `[project]` 라우트에 "
    "배치.\n"
    "- \"유저 추이 차트 추가\" → umami 또는 admin 커넥터 + 시계열 카드.\n"
    "- \"새 프로젝트 X 등록\" → `.local.toml` 에 X 블록(admin_url, auth, token, metrics) 추가.\n";

constexpr std::string_view kDashboardLocalTemplate =
    "# 대시보드 데이터 소스 — 시크릿(커밋 금지, .gitignore 처리됨).\n"
    "# 각 프로젝트의 admin API + 내 관리자 토큰. dashboard.md/코드엔 절대 넣지 말 것.\n"
    "\n"
    "# [[project]]\n"
    "# name = \"ferrow\"\n"
    "# admin_url = \"https://admin.ferrow.example/api\"\n"
    "# auth = \"token\"            # token | apikey | login\n"
    "# token = \"여기에-내-토큰\"\n"
    "# metrics = [\"revenue\", \"users\", \"admin\"]\n";

// Writes all of `bytes`; false on any failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The bytes that append `line` to a file holding `text` (a line break first when its
// last line has none); none when the file holds the line already.
std::optional<std::string> bytes_to_append(std::string_view text, std::string_view line) {
  if (text.find(line) != std::string_view::npos) return std::nullopt;
  std::string add;
  if (!text.empty() && text.back() != '\n') add += '\n';
  add += line;
  add += '\n';
  return add;
}

// Writes `add` through `fd` when it is open on a regular file.
bool append_to_regular(const base::UniqueFd& fd, std::string_view add) {
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return write_all(fd.get(), add);
}

// A new file in `dir`, never replacing anything: an existing file or any link at the
// name (a dangling one included, which would otherwise make the write land wherever
// it points) leaves the name alone. A write that fails halfway removes the file, so
// that a partial rulebook never counts as written.
// True when the file was written.
bool create_new_file(int dir, const char* name, std::string_view bytes, mode_t mode) {
  base::UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return false;
  if (write_all(fd.get(), bytes)) return true;
  ::unlinkat(dir, name, 0);
  return false;
}

// The text of a regular file at `name` (links followed); empty when missing, unreadable
// or not a regular file (a pipe is opened without blocking and never read).
std::string read_text_at(int dir, const char* name) {
  base::UniqueFd fd(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto text = base::read_whole_fd(fd.get());
  return text.ok() ? std::move(*text) : std::string();
}

// Only the missing bytes are appended: the user's text is never read back and
// rewritten, so a failure or another program's edit in between cannot cut or undo it.
// True when the line was appended.
bool append_line_at(int dir, const char* name, std::string_view line) {
  const auto add = bytes_to_append(read_text_at(dir, name), line);
  if (!add) return false;
  base::UniqueFd fd(::openat(dir, name, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC));
  if (!fd && errno == ENOENT) {
    fd.reset(::openat(dir, name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  }
  return append_to_regular(fd, *add);
}

enum class Appended { Yes, No, LeadsOut };

// As append_line_at, for a file of the project: it is opened beneath the project's
// root as the file tools open theirs, so a link there is followed only while it stays
// inside the project; one that leads out is left alone and reported.
Appended append_line_confined(const base::RootDir& root, const std::string& rel, std::string_view line) {
  auto leads_out = [](const base::Error& e) { return e.kind() == base::ErrorKind::Outside; };
  std::string text;
  if (auto read = root.open_file(rel, O_RDONLY | O_NONBLOCK); read.ok()) {
    struct stat st {};
    if (::fstat(read->get(), &st) == 0 && S_ISREG(st.st_mode)) {
      auto whole = base::read_whole_fd(read->get());
      if (whole.ok()) text = std::move(*whole);
    }
  } else if (leads_out(read.error())) {
    return Appended::LeadsOut;
  }
  const auto add = bytes_to_append(text, line);
  if (!add) return Appended::No;
  base::UniqueFd fd;
  if (auto opened = root.open_file(rel, O_WRONLY | O_APPEND | O_NONBLOCK); opened.ok()) {
    fd = std::move(*opened);
  } else if (leads_out(opened.error())) {
    return Appended::LeadsOut;
  } else if (opened.error().code() == ENOENT) {
    auto place = root.place(rel);
    if (!place.ok()) return leads_out(place.error()) ? Appended::LeadsOut : Appended::No;
    fd.reset(::openat(place->dir.get(), place->name.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  }
  return append_to_regular(fd, *add) ? Appended::Yes : Appended::No;
}

// The hint line in `.brackwin/memory.md`, written through `brackwin_dir`, the folder
// whose memory lock is held: a `.brackwin` renamed or swapped for a link meanwhile
// cannot send the line to another folder than the locked one. A memory.md that is
// itself a link is followed as the project's other files are (beneath the root, one
// leading out is reported), and only while the folder at the name is still the opened
// one.
Appended append_memory_hint(int brackwin_dir, const std::optional<base::RootDir>& confined, std::string_view line) {
  constexpr const char* kName = "memory.md";
  struct stat at {};
  if (::fstatat(brackwin_dir, kName, &at, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(at.st_mode)) {
    if (!confined) return Appended::No;
    auto named = confined->open_dir(".brackwin");
    if (!named.ok()) return named.error().kind() == base::ErrorKind::Outside ? Appended::LeadsOut : Appended::No;
    struct stat opened {};
    struct stat found {};
    if (::fstat(brackwin_dir, &opened) != 0 || ::fstat(named->get(), &found) != 0) return Appended::No;
    if (opened.st_dev != found.st_dev || opened.st_ino != found.st_ino) return Appended::No;
    return append_line_confined(*confined, ".brackwin/memory.md", line);
  }
  // Not a link: never followed, should one appear at the name meanwhile.
  std::string text;
  if (base::UniqueFd read(::openat(brackwin_dir, kName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)); read) {
    struct stat st {};
    if (::fstat(read.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Appended::No;
    auto whole = base::read_whole_fd(read.get());
    if (!whole.ok()) return Appended::No;
    text = std::move(*whole);
  } else if (errno != ENOENT) {
    return Appended::No;
  }
  const auto add = bytes_to_append(text, line);
  if (!add) return Appended::No;
  base::UniqueFd fd(::openat(brackwin_dir, kName, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ENOENT) {
    fd.reset(::openat(brackwin_dir, kName, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  }
  return append_to_regular(fd, *add) ? Appended::Yes : Appended::No;
}

base::UniqueFd open_dir(const fs::path& path, int extra) {
  return base::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra));
}

}  // namespace

std::string_view rulebook_text(WorkspaceTab view) {
  switch (view) {
    case WorkspaceTab::Todo: return kTodoRulebook;
    case WorkspaceTab::Kanban: return kKanbanRulebook;
    case WorkspaceTab::Calendar: return kCalendarRulebook;
    case WorkspaceTab::Dashboard: return kDashboardRulebook;
  }
  return kTodoRulebook;
}

std::string_view dashboard_local_template() { return kDashboardLocalTemplate; }

std::string rulebook_display_path(WorkspaceTab view) {
  return ".brackwin/" + std::string(state::key(view)) + ".md";
}

fs::path rulebook_path(const std::string& root, WorkspaceTab view) {
  return fs::path(root) / ".brackwin" / (std::string(state::key(view)) + ".md");
}

bool rulebook_exists(const std::string& root, WorkspaceTab view) {
  struct stat st {};
  return ::stat(rulebook_path(root, view).c_str(), &st) == 0;
}

void append_line_if_absent(const fs::path& path, std::string_view line) {
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto dir = open_dir(parent, 0);
  if (!dir) return;
  (void)append_line_at(dir.get(), path.filename().c_str(), line);
}

std::vector<std::string> write_view_rulebook(const std::string& root, WorkspaceTab view,
                                             std::vector<std::string>* not_followed) {
  std::vector<std::string> written;
  auto note = [&](bool wrote, std::string name) {
    if (wrote) written.push_back(std::move(name));
  };
  // Appends to the user's files go through the project's root: a link out of the
  // project is named to the user, never written through.
  auto told = [&](Appended appended, const std::string& rel) {
    switch (appended) {
      case Appended::Yes: written.push_back(rel); break;
      case Appended::No: break;
      case Appended::LeadsOut:
        if (not_followed) not_followed->push_back(rel);
        break;
    }
  };
  auto append = [&](const std::optional<base::RootDir>& confined, const std::string& rel, std::string_view line) {
    if (confined) told(append_line_confined(*confined, rel, line), rel);
  };
  const fs::path project(root);
  const fs::path folder = project / ".brackwin";
  // 1. The folder with its parents (0777 less the umask); errors show below as a
  //    folder that does not open.
  std::error_code ec;
  fs::create_directories(project, ec);
  ::mkdir(folder.c_str(), 0777);
  auto project_dir = open_dir(project, 0);
  std::optional<base::RootDir> confined;
  if (auto opened = base::RootDir::open(project); opened.ok()) confined = std::move(*opened);
  // A `.brackwin` that is a link gets nothing: it may lead out of the project. It is
  // opened beneath the project's descriptor, and every file in it, the memory lock
  // included, goes through its own descriptor.
  base::UniqueFd brackwin_dir;
  if (project_dir) {
    brackwin_dir.reset(::openat(project_dir.get(), ".brackwin", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  const std::string name = std::string(state::key(view)) + ".md";
  // 2. The rulebook, when absent.
  if (brackwin_dir) note(create_new_file(brackwin_dir.get(), name.c_str(), rulebook_text(view), 0666), ".brackwin/" + name);
  // 3. The dashboard's secrets template (owner only: it is where tokens go) and its
  //    .gitignore line.
  if (view == WorkspaceTab::Dashboard) {
    if (brackwin_dir) {
      note(create_new_file(brackwin_dir.get(), "dashboard.local.toml", kDashboardLocalTemplate, 0600),
           ".brackwin/dashboard.local.toml");
    }
    append(confined, ".gitignore", kGitignoreLine);
  }
  // 4. The hint lines. The project memory is rewritten whole by the agent's `remember`
  //    tool (temporary file and rename); its lock keeps that from dropping the line.
  if (brackwin_dir) {
    auto lock = brackwin_core::file_lock::FileLock::acquire_at(brackwin_dir.get(), "memory.md.lock");
    told(append_memory_hint(brackwin_dir.get(), confined, kHintLine), ".brackwin/memory.md");
  }
  append(confined, "CLAUDE.md", kHintLine);
  append(confined, "AGENTS.md", kHintLine);
  return written;
}

std::string with_links_told(brackwin_core::state::Lang lang, std::string toast,
                            const std::vector<std::string>& not_followed) {
  if (not_followed.empty()) return toast;
  std::string names;
  for (const auto& n : not_followed) names += (names.empty() ? "" : ", ") + n;
  return toast + "\n" + brackwin_core::i18n::tf(lang, "ws.views.link_not_followed", names);
}

std::vector<std::string> view_init(WorkspaceTab view, const std::string& root, std::vector<std::string>* not_followed) {
  if (root.empty()) return {};
  auto written = write_view_rulebook(root, view, not_followed);
  auto meta = base::json::Json::object();
  meta["view"] = std::string(state::key(view));
  feature_track::track("workspace.view.init", std::move(meta));
  return written;
}

}  // namespace brackwin::planner
