// bwprobe write-json PATH [TAG] [--pause-before-rename]: writes a small JSON record to
// PATH atomically. With --pause-before-rename it prints the temporary file's path once
// that file is complete and waits to be killed, so that a test can see what an
// interrupted write leaves behind.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/json.h"
#include "brackwin_core/session.h"
#include "tools/bwprobe/probe.h"

// Registered by hand: the command's name has a dash, which BWPROBE_COMMAND cannot make.
static int write_json(const bwprobe::Args& args);
static bwprobe::Registrar register_write_json("write-json", "PATH [TAG] [--pause-before-rename]", &write_json);

static int write_json(const bwprobe::Args& args) {
  std::string path, tag;
  bool pause_before_rename = false;
  for (const auto& a : args) {
    if (a == "--pause-before-rename") {
      pause_before_rename = true;
    } else if (path.empty()) {
      path = a;
    } else if (tag.empty()) {
      tag = a;
    } else {
      path.clear();
      break;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: bwprobe write-json PATH [TAG] [--pause-before-rename]\n");
    return 2;
  }
  base::json::Json value = base::json::Json::object();
  value["writer"] = "bwprobe";
  value["pid"] = static_cast<int64_t>(getpid());
  value["tag"] = tag;
  brackwin_core::session::WriteHooks hooks;
  if (pause_before_rename) {
    hooks.before_rename = [](const std::filesystem::path& tmp) {
      std::printf("%s\n", tmp.c_str());
      std::fflush(stdout);
      for (;;) pause();
    };
  }
  auto status = brackwin_core::session::atomic_write_json(path, value, tag, hooks);
  if (!status.ok()) {
    std::fprintf(stderr, "bwprobe write-json: %s\n", status.error().chain().c_str());
    return 1;
  }
  return 0;
}
