#include "agent/memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "agent/detail/file_content.h"
#include "agent/detail/tool_output.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/root_dir.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "brackwin_core/file_lock.h"
#include "braklog/keep_aside.h"

namespace agent::memory {

namespace fs = std::filesystem;

namespace {

using agent::detail::outside;
constexpr const char* kLongHint =
    "\n(메모리가 길어졌습니다 — .brackwin/memory.md 를 read_file 후 중복·오래된 항목을 정리/요약해 edit_file 로 "
    "줄여주세요.)";
constexpr size_t kPromptTail = 6000;
constexpr const char* kMemoryFile = ".brackwin/memory.md";
constexpr const char* kMemoryDir = ".brackwin";
constexpr const char* kLockName = "memory.md.lock";

}  // namespace

fs::path memory_path(const fs::path& root) { return root / ".brackwin" / "memory.md"; }

ToolOutput remember(const fs::path& root, const Json& arguments) {
  auto note_arg = base::json::get_string(arguments, "note");
  if (!note_arg) return {"note 누락", true};
  std::string note(base::utf8::trim(*note_arg));
  if (note.empty()) return {"빈 메모는 저장하지 않습니다", true};

  std::error_code ec;
  fs::create_directories(root / ".brackwin", ec);
  if (ec) return {fmt::format(".brackwin 생성 실패: {}", ec.message()), true};
  // The file's directory, opened beneath the root: .brackwin or memory.md leading
  // outside through a link is refused, and a folder renamed meanwhile cannot move the
  // write elsewhere.
  auto project = base::RootDir::open(root);
  if (!project.ok()) return {fmt::format("메모리 저장 실패: {}", outside()), true};
  auto place = project->place(kMemoryFile);
  if (!place.ok()) return {fmt::format("메모리 저장 실패: {}", outside()), true};
  const int dir = place->dir.get();
  const std::string& name = place->name;

  // Read, append and write as one step between processes, so two runs that remember
  // at the same moment both keep their note. The lock file is made in .brackwin opened
  // beneath the root, like the memory file: by name, a folder swapped for a link at that
  // instant would have it created and removed outside the project.
  auto lock_dir = project->open_dir(kMemoryDir);
  if (!lock_dir.ok()) return {fmt::format("메모리 저장 실패: {}", outside()), true};
  auto lock = brackwin_core::file_lock::FileLock::acquire_at(lock_dir->get(), kLockName);
  std::string content;
  std::optional<std::string> old;
  if (auto bytes = base::read_file_at(dir, name); bytes.ok()) old = std::move(*bytes);
  struct stat st {};
  const bool exists = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && (!old || !base::utf8::is_valid(*old))) {
    // A memory file we cannot read as text is not thrown away by starting afresh: it
    // is kept beside the new one.
    auto aside = braklog::keep_aside_at(dir, name, memory_path(root).string(), "agent");
    if (!aside.ok()) return {fmt::format("메모리 저장 실패: {}", detail::errno_text(aside.error().code())), true};
    old.reset();
  }
  if (!old || !base::utf8::is_valid(*old) || base::utf8::trim(*old).empty()) {
    content = kHeader;
  } else {
    content = std::move(*old);
    if (content.back() != '\n') content += '\n';
  }
  content += fmt::format("- {}\n", note);
  if (auto written = base::save_user_file_at(dir, name, content); !written.ok()) {
    return {fmt::format("메모리 저장 실패: {}", detail::errno_text(written.error().code())), true};
  }
  std::string answer = fmt::format("메모리에 저장: {}", note);
  if (content.size() > kHintAbove) answer += kLongHint;
  return {std::move(answer), false};
}

std::optional<std::string> read_memory(const fs::path& root) {
  auto project = base::RootDir::open(root);
  if (!project.ok()) return std::nullopt;
  auto text = project->read_file(kMemoryFile);
  if (!text.ok() || !base::utf8::is_valid(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> prompt_memory(const fs::path& root) {
  auto text = read_memory(root);
  if (!text) return std::nullopt;
  std::string_view trimmed = base::utf8::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() <= kPromptTail) return std::string(trimmed);
  size_t start = base::utf8::ceil_boundary(trimmed, trimmed.size() - kPromptTail);
  std::string_view tail = trimmed.substr(start);
  if (size_t nl = tail.find('\n'); nl != std::string_view::npos) tail.remove_prefix(nl + 1);
  return "…(오래된 메모리 생략)\n" + std::string(tail);
}

}  // namespace agent::memory
