#pragma once
// The built-in agent's own tool set for one project folder: the thirteen tools offered
// to the model, path confinement to the project root, the file tools and the shell tool.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model/model.h"
#include "base/root_dir.h"
#include "brackwin_core/i18n/i18n.h"

namespace agent {

// The thirteen definitions, in the order the model sees them; a new list per call.
std::vector<ToolDef> builtin_tool_defs();

// How the shell tool starts its command; exposed so the choice can be checked without
// running anything.
struct ShellInvocation {
  std::string shell;
  std::string flag;  // "-c" or "-lc"
};
// `shell_env` is the value of SHELL, nullopt when unset.
ShellInvocation shell_invocation(const std::optional<std::string>& shell_env);
// The time limit of one `bash` call from its arguments, in milliseconds.
uint64_t shell_timeout_ms(const Json& arguments);

// Waits of the shell tool; tests shorten them.
struct ShellTimings {
  uint64_t poll_ms = 40;
  uint64_t kill_poll_ms = 50;
  uint64_t kill_wait_ms = 5000;
  uint64_t collect_wait_ms = 2000;
};

// The language-server clients of one tool set, keyed by server name (defined in
// fs_tools_lsp.cpp); dropping the tool set stops the servers.
struct LspCache;
namespace detail {
std::shared_ptr<LspCache> new_lsp_cache();
}

// Waits of the language-server client; tests shorten them.
struct LspTimings {
  std::chrono::milliseconds request_timeout{30000};
  std::chrono::milliseconds open_delay{300};
  std::chrono::milliseconds exit_grace{3000};
};

class FsTools final : public Tools {
 public:
  explicit FsTools(std::filesystem::path root);

  std::vector<ToolDef> defs() const override;
  ToolOutput run(std::string_view name, const Json& arguments) const override;

  ToolOutput glob(const Json& arguments) const;

  const std::filesystem::path& root() const { return root_; }

  void set_shell_timings(ShellTimings timings) { shell_timings_ = timings; }
  void set_lsp_timings(LspTimings timings) { lsp_timings_ = timings; }
  // The language of the status lines a tool writes on success (shown in the tool's card
  // and read by the model); the stored form, Korean, unless the window says otherwise.
  void set_lang(brackwin_core::i18n::Lang lang) { lang_ = lang; }

  // Language servers this tool set has started and still holds (for tests).
  std::vector<std::string> lsp_servers() const;

 private:
  ToolOutput read_file(const Json& arguments) const;
  ToolOutput write_file(const Json& arguments) const;
  ToolOutput edit_file(const Json& arguments) const;
  ToolOutput list_dir(const Json& arguments) const;
  ToolOutput grep(const Json& arguments) const;
  ToolOutput bash(const Json& arguments) const;
  ToolOutput recall(const Json& arguments) const;
  ToolOutput lsp(const Json& arguments) const;
  ToolOutput astgrep(const Json& arguments) const;
  // The project root, open; nothing when it cannot be opened. The tools never look a
  // path up by name: they open it beneath this descriptor, where a symbolic link is
  // followed only while its target stays inside.
  std::optional<base::RootDir> open_root() const;

  std::filesystem::path root_;
  ShellTimings shell_timings_;
  LspTimings lsp_timings_;
  brackwin_core::i18n::Lang lang_ = brackwin_core::i18n::Lang::Korean;
  std::shared_ptr<LspCache> lsp_cache_;
};

}  // namespace agent
