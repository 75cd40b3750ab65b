// Every bwview fixture drawn headless in a chosen interface language, read back from its
// element tree: an English or German window shows no Korean beyond the fixture's own
// user content, and a Korean window shows the Korean texts as they are written.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/utf8.h"
#include "brackwin/tests/harness.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace proc = base::process;
using testing::bwview_bin;

// The fixtures' own user content: what people typed, wrote or named (messages, a
// terminal's screen, a palette query, a stored session name, a dashboard's data) and
// the Korean language's own name in the language picker.
const std::map<std::string, std::vector<std::string>> kUserContent = {
    {"messages-segments", {"값", "하나", "둘"}},
    {"messages-segments-light", {"값", "하나", "둘"}},
    {"terminal-grid", {"문", "서", "한", "글", "파", "일"}},
    {"messages-table-emoji", {"한글"}},
    {"palette-filtered", {"세션"}},
    {"sidebar-quad", {"새 세션 2"}},
    {"dash-cards", {"활성 구독", "오늘 구독자", "매출(30일)", "신규 구독(30일)", "결제 건수(30일)"}},
};
const std::vector<std::string> kEveryFixture = {"한국어"};

bool hangul(char32_t c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

bool has_hangul(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    size_t len = 1;
    if (hangul(base::utf8::decode_at(text, at, &len))) return true;
    at += len > 0 ? len : 1;
  }
  return false;
}

void remove_all(std::string& text, const std::string& part) {
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

// The texts of a tree dump: each text node's `text="…"` up to its colour.
std::vector<std::string> texts_of(const std::string& tree) {
  std::vector<std::string> out;
  const std::string open = " text=\"";
  const std::string close = "\" color=#";
  for (size_t at = tree.find(open); at != std::string::npos; at = tree.find(open, at)) {
    at += open.size();
    const size_t end = tree.find(close, at);
    if (end == std::string::npos) break;
    out.push_back(tree.substr(at, end - at));
    at = end;
  }
  return out;
}

std::vector<std::string> fixture_names() {
  proc::Command list({bwview_bin().string(), "--list"});
  auto listed = proc::run(list, std::chrono::seconds(60));
  std::vector<std::string> names;
  if (!listed.ok() || !listed->status.success()) return names;
  size_t start = 0;
  while (start < listed->out.size()) {
    size_t end = listed->out.find('\n', start);
    if (end == std::string::npos) end = listed->out.size();
    const std::string line = listed->out.substr(start, end - start);
    if (!line.empty()) names.push_back(line.substr(0, line.find('\t')));
    start = end + 1;
  }
  return names;
}

struct Drawn {
  std::map<std::string, std::string> trees;  // fixture -> element tree
  std::vector<std::string> failures;         // fixtures bwview could not draw
};

// Draws every fixture headless in `lang`, a few at a time.
Drawn draw_all(const std::vector<std::string>& names, const std::string& lang, const fs::path& dir) {
  Drawn drawn;
  std::mutex mu;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < names.size(); i = next++) {
      const std::string& name = names[i];
      const fs::path tree = dir / (name + "." + lang + ".tree.txt");
      proc::Command cmd({bwview_bin().string(), name, "--headless", (dir / (name + "." + lang + ".png")).string(),
                         "--tree", tree.string(), "--lang", lang});
      cmd.stdout_mode = proc::Stdio::Null;
      // A change of the environment once the window's threads run (they read it, the
      // font map's among them) crashes now and then; the guard makes it fail every time.
      cmd.env = {{"LD_PRELOAD", ENV_GUARD_LIB}};
      auto ran = proc::run(cmd, std::chrono::seconds(120));
      std::lock_guard lock(mu);
      if (!ran.ok() || !ran->status.success() || !fs::exists(tree)) {
        drawn.failures.push_back(name + (ran.ok() ? ": " + ran->err : ": " + ran.error().chain()));
        continue;
      }
      drawn.trees[name] = testsupport::read_file(tree);
    }
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  return drawn;
}

class FixtureLanguages : public ::testing::Test {
 protected:
  void SetUp() override {
    names_ = fixture_names();
    ASSERT_GT(names_.size(), 50u) << "bwview --list gave too few fixtures";
  }
  std::vector<std::string> names_;
  testsupport::TempDir dir_;
};

TEST_F(FixtureLanguages, EnglishAndGermanWindowsDrawNoKoreanBeyondUserContent) {
  for (const std::string lang : {"en", "de"}) {
    SCOPED_TRACE(lang);
    const Drawn drawn = draw_all(names_, lang, dir_.path());
    EXPECT_TRUE(drawn.failures.empty()) << ::testing::PrintToString(drawn.failures);
    EXPECT_EQ(drawn.trees.size(), names_.size());
    for (const auto& [name, tree] : drawn.trees) {
      const auto own = kUserContent.find(name);
      for (std::string text : texts_of(tree)) {
        const std::string as_drawn = text;
        for (const auto& part : kEveryFixture) remove_all(text, part);
        if (own != kUserContent.end()) {
          for (const auto& part : own->second) remove_all(text, part);
        }
        EXPECT_FALSE(has_hangul(text)) << name << " [" << lang << "] draws \"" << as_drawn << "\"";
      }
    }
  }
}

// Korean texts from views across the window, each the whole text of one drawn text
// node, byte for byte.
TEST_F(FixtureLanguages, KoreanWindowsDrawTheKoreanTexts) {
  struct Case {
    const char* fixture;
    const char* text;
  };
  const Case cases[] = {
      // status bar and frame
      {"minimal", "프로세스 0"},
      {"minimal", "세션 1"},
      {"frame-single", "프로세스 0"},
      // side panel
      {"review-split", "통합 보기"},
      {"review-split", "파일"},
      {"review-split", "리뷰"},
      {"files-menu", "휴지통으로 이동"},
      {"files-menu", "새 파일"},
      {"files-menu", "기본 앱으로 열기"},
      // sidebar
      {"sidebar-quad", "＋ 빈 패널"},
      {"cli-session-rows", "app · Claude 세션"},
      {"composer-cli-replies", "이 폴더에는 아직 세션이 없습니다 — 대화를 시작해 보세요."},
      // settings
      {"settings-general", "버전 v0.2.85"},
      {"settings-general", "지원"},
      {"settings-general", "언어"},
      {"settings-account", "로그아웃"},
      // sign-in gate
      {"login-gate-idle", "로그인 / 회원가입"},
      // composer and its popovers
      {"composer-slash", "대화 압축"},
      {"composer-slash", "컨텍스트를 요약해 토큰 절약"},
      {"composer-slash", "설정된 MCP 서버·툴 보기 (.brackwin/mcp.json)"},
      {"composer-slash", "타임라인 초기화"},
      {"composer-slash", "git diff 를 리뷰 패널로"},
      {"composer-slash", "현재 세션을 복제"},
      {"composer-cli", "Claude 명령"},
      {"composer-builtin", "에이전트가 명령 실행 권한을 요청하고 있습니다"},
      {"composer-logic", "Brackwin 응답 중···"},
      // overlays
      {"overlay-palette", "새 세션"},
      {"overlay-palette", "프로젝트 열기"},
      {"overlay-help", "도움말 및 단축키"},
      {"overlay-help", "무엇이든 물어보세요…"},
      {"overlay-update", "새 버전 v0.3.0 사용 가능"},
      {"overlay-pairing", "휴대폰 연결"},
      // editor and workspace
      {"editor-unsaved-prompt", "저장"},
      {"terminal-quit-prompt", "종료"},
      {"editor-readonly", "읽기 전용"},
      {"ws-no-tabs", "표시할 작업 공간 탭이 없습니다"},
      {"ws-calendar", "YYYY-MM-DD 제목 입력 후 Enter (일정 추가)…"},
  };
  std::set<std::string> needed;
  for (const auto& c : cases) needed.insert(c.fixture);
  const Drawn drawn = draw_all(std::vector<std::string>(needed.begin(), needed.end()), "ko", dir_.path());
  EXPECT_TRUE(drawn.failures.empty()) << ::testing::PrintToString(drawn.failures);
  for (const auto& c : cases) {
    const auto tree = drawn.trees.find(c.fixture);
    ASSERT_NE(tree, drawn.trees.end()) << c.fixture;
    const auto texts = texts_of(tree->second);
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.text), texts.end())
        << c.fixture << " lacks \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace brackwin
