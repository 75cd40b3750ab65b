// A scripted language server for the client tests.
//
//   fake_lsp_server LOG DIR
//
// Every message body received is appended to LOG, one per line. For a request with
// method M (each "/" written as "_" in file names), the server looks in DIR for:
//   M.raw    bytes written back as they are (whole frames, possibly several, possibly
//            malformed), instead of the default reply;
//   M.die    exit at once without a reply;
//   M.hang   no reply at all.
// Default replies: {"capabilities":{}} for "initialize", null otherwise. After the
// notification "initialized", DIR/flood (a count) makes the server write that many
// notifications of about 1 KiB before reading on. "exit" ends the server unless
// DIR/ignore_exit exists.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/json.h"

namespace fs = std::filesystem;
using base::json::Json;

namespace {

fs::path g_dir;
std::ofstream g_log;

bool read_frame(std::string& body) {
  size_t length = 0;
  bool have_length = false;
  std::string line;
  for (;;) {
    if (!std::getline(std::cin, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (line.rfind("Content-Length: ", 0) == 0) {
      length = std::stoul(line.substr(16));
      have_length = true;
    }
  }
  if (!have_length) return false;
  body.assign(length, '\0');
  return static_cast<bool>(std::cin.read(body.data(), static_cast<std::streamsize>(length)));
}

void write_all(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::exit(4);
    done += static_cast<size_t>(n);
  }
}

void write_frame(const Json& message) {
  const std::string body = base::json::compact(message);
  write_all("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string file_stem(std::string method) {
  for (char& c : method) {
    if (c == '/') c = '_';
  }
  return method;
}

bool has(const std::string& name) { return fs::exists(g_dir / name); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_log.open(argv[1], std::ios::app);
  g_dir = argv[2];
  std::string body;
  while (read_frame(body)) {
    g_log << body << "\n" << std::flush;
    auto parsed = base::json::parse(body);
    if (!parsed.ok() || !parsed->is_object()) continue;
    const Json& m = *parsed;
    const std::string method = base::json::get_string(m, "method").value_or("");
    if (method.empty()) continue;  // our client's answer to one of our requests
    if (method == "exit") {
      if (has("ignore_exit")) continue;
      return 0;
    }
    if (method == "initialized" && has("flood")) {
      const int count = std::stoi(slurp(g_dir / "flood"));
      const Json note = {{"jsonrpc", "2.0"},
                         {"method", "window/logMessage"},
                         {"params", {{"type", 4}, {"message", std::string(1000, 'd')}}}};
      for (int i = 0; i < count; ++i) write_frame(note);
    }
    if (!m.contains("id")) continue;
    const std::string stem = file_stem(method);
    if (has(stem + ".die")) return 3;
    if (has(stem + ".hang")) continue;
    if (has(stem + ".raw")) {
      write_all(slurp(g_dir / (stem + ".raw")));
      continue;
    }
    Json reply = {{"jsonrpc", "2.0"}, {"id", m["id"]}};
    reply["result"] = method == "initialize" ? Json{{"capabilities", Json::object()}} : Json(nullptr);
    write_frame(reply);
  }
  return 0;
}
