/*
 * Loads stored inputs, gives the process a private home and reports failed properties. Both
 * readers share decode_hex_text, one for a whole file and the other line by line. Two
 * function-local statics carry the state: the current input's name, set before a run and read by
 * property_failed, and the private root, filled by prepare_process and removed at exit.
 */
#include "fuzz/support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

#include "fuzz/check.h"

namespace fuzz {

namespace {

std::string& current_input() {
  static std::string name;
  return name;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::filesystem::path& private_root() {
  static std::filesystem::path root;
  return root;
}

// A harness that writes files (the MCP server's store, say) does so for every input;
// in memory, such writes cost no disk waits. TMPDIR, when set, decides.
std::filesystem::path private_root_parent() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset here. Creating entries in a directory needs both write and
  // search permission, hence the two flags.
  if ((tmpdir == nullptr || *tmpdir == '\0') && access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

void remove_private_root() {
  std::error_code ignored;
  if (!private_root().empty()) std::filesystem::remove_all(private_root(), ignored);
}

}  // namespace

void property_failed(std::string_view what, const char* file, int line) {
  // A string_view need not end in a zero byte, so its length is passed along with the pointer.
  std::fprintf(stderr, "fuzz: property failed at %s:%d: %.*s\n", file, line, static_cast<int>(what.size()),
               what.data());
  if (!current_input().empty()) std::fprintf(stderr, "fuzz: input %s\n", current_input().c_str());
  std::fflush(stderr);
  // abort runs no atexit handlers, so the private root stays on disk after a failure.
  std::abort();
}

void set_current_input(std::string_view name) { current_input().assign(name); }

// `high` holds the first digit of a pair, or -1 between pairs. Spaces and comments may split a
// pair: "4 1" stores 4, then gives 4 << 4 | 1 = 0x41, 'A'. After a false return `out` may still
// hold the bytes decoded so far.
bool decode_hex_text(std::string_view text, std::string& out) {
  out.clear();
  int high = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    int d = hex_digit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<char>(high << 4 | d));
      high = -1;
    }
  }
  return high < 0;
}

bool read_input_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (path.extension() == ".hex") return decode_hex_text(bytes, out);
  out = std::move(bytes);
  return true;
}

bool read_pack_file(const std::filesystem::path& path, std::vector<std::string>& out) {
  out.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  // Each line is decoded on its own, so a pair cannot run over a line break as it can in a ".hex"
  // file.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only a truly empty line is skipped; one made of spaces decodes to an input of zero bytes.
    if (line.empty() || line.front() == '#') continue;
    std::string bytes;
    if (!decode_hex_text(line, bytes)) return false;
    out.push_back(std::move(bytes));
  }
  return true;
}

void prepare_process() {
  static bool done = false;
  if (done) return;
  done = true;
  // mkdtemp writes the final name over the X's, so it needs a modifiable string.
  std::string tmpl = (private_root_parent() / "brackwin-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data()) != nullptr) {
    std::filesystem::path root = tmpl;
    private_root() = root;
    // Registered after private_root() has built its static: exit work runs in reverse order, so
    // the handler still finds the path alive.
    std::atexit(remove_private_root);
    std::filesystem::path home = root / "home";
    std::error_code ignored;
    std::filesystem::create_directories(home, ignored);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("BRACKWIN_DATA_DIR", (root / "data").c_str(), 1);
  }
  quiet_logs_and_test_fonts();
}

void quiet_logs_and_test_fonts() {
  setenv("BRACKWIN_LOG", "off", 1);
  setenv("FONTCONFIG_FILE", FUZZ_SOURCE_DIR "/pagedash/tests/fonts.conf", 1);
}

}  // namespace fuzz
