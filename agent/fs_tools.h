#pragma once
// The built-in agent's own tool set for one project folder: the thirteen tools offered
// to the model, path confinement to the project root, the file tools and the shell tool.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model/model.h"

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

class FsTools final : public Tools {
 public:
  explicit FsTools(std::filesystem::path root);

  std::vector<ToolDef> defs() const override;
  ToolOutput run(std::string_view name, const Json& arguments) const override;

  // A file that may not exist yet: its parent must exist inside the root. An existing
  // symbolic link is confined by its target, which is what the result names.
  std::optional<std::filesystem::path> resolve(std::string_view rel) const;
  // An existing directory inside the root (the root itself included).
  std::optional<std::filesystem::path> resolve_dir(std::string_view rel) const;

  ToolOutput glob(const Json& arguments) const;

  const std::filesystem::path& root() const { return root_; }

  void set_shell_timings(ShellTimings timings) { shell_timings_ = timings; }

 private:
  ToolOutput read_file(const Json& arguments) const;
  ToolOutput write_file(const Json& arguments) const;
  ToolOutput edit_file(const Json& arguments) const;
  ToolOutput list_dir(const Json& arguments) const;
  ToolOutput grep(const Json& arguments) const;
  ToolOutput bash(const Json& arguments) const;

  std::filesystem::path root_;
  ShellTimings shell_timings_;
};

}  // namespace agent
