// The folder chooser: zenity run as a child process on a background thread.

#include "base/process.h"
#include "ui/app.h"

namespace ui {

void App::prompt_for_paths(const PathPromptOptions& options, std::optional<WindowId> window,
                           std::function<void(base::Result<std::optional<std::string>>, App&)> done) {
  using Answer = base::Result<std::optional<std::string>>;
  if (options.files || !options.directories || options.multiple) {
    defer([done](App& app) { done(Answer(base::Error("only a single folder can be chosen")), app); });
    return;
  }
  std::vector<std::string> argv = {"zenity", "--file-selection", "--directory"};
  if (!options.prompt.empty()) argv.push_back("--title=" + options.prompt);
  if (options.start_folder) {
    std::string dir = *options.start_folder;
    if (dir.empty() || dir.back() != '/') dir += '/';
    argv.push_back("--filename=" + dir);
  }
  // The confirm label goes on the button too where zenity allows it; some versions
  // refuse it for file dialogs, before showing anything, and then the dialog is
  // asked again without it.
  std::optional<std::string> ok_label;
  if (!options.prompt.empty()) ok_label = "--ok-label=" + options.prompt;
  background<Answer>(
      [argv, ok_label]() -> Answer {
        auto run = [](std::vector<std::string> args) {
          base::process::Command cmd(std::move(args));
          cmd.stdin_mode = base::process::Stdio::Null;
          return base::process::run(cmd);
        };
        auto out = ok_label ? run([&] {
          auto with = argv;
          with.push_back(*ok_label);
          return with;
        }())
                            : run(argv);
        if (ok_label && out.ok() && !out->status.success() && out->status.code != 1 &&
            out->err.find("--ok-label") != std::string::npos)
          out = run(argv);
        if (!out.ok()) return base::Error(out.error()).context("running the folder chooser");
        const auto& o = *out;
        if (o.status.signal == 0 && o.status.code == 1) return std::optional<std::string>();  // cancelled
        if (!o.status.success()) {
          std::string why = o.err;
          while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
          return base::Error("the folder chooser failed (exit " + std::to_string(o.status.code) + ")" +
                             (why.empty() ? "" : ": " + why));
        }
        std::string path = o.out;
        if (!path.empty() && path.back() == '\n') path.pop_back();
        return std::optional<std::string>(std::move(path));
      },
      [window, done](Answer answer, App& app) {
        if (window && !app.window(*window)) return;  // the asking window is gone
        done(std::move(answer), app);
      });
}

}  // namespace ui
