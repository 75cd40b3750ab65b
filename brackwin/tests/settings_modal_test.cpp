// The settings modal (frame, tabs, Models, Account, General and Shortcuts), the help
// sections, the onboarding guide and the palette rows, drawn by the real views over the
// recording fakes at 1440 × 900 and rem 15.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "auth/account.h"
#include "auth/tests/fake_account_service.h"
#include "brackwin/neighbours.h"
#include "brackwin/relay_node/inbox.h"
#include "brackwin/settings/settings_views.h"
#include "brackwin/shell/frame.h"
#include "brackwin/startup/feature_track.h"
#include "brackwin/tests/planner_support.h"
#include "brackwin_core/session.h"
#include "brackwin_core/theme.h"
#include "brackwin_settings/settings.h"
#include "relay/quic/pairing_proof.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace themes = brackwin_core::theme;
using brackwin_core::keybind::KeyAction;
using brackwin_core::state::WorkspaceTab;
using testing::hex;
using testing::strings_under;
using testing::texts_under;
using enum WorkspaceTab;

// What the replaced neighbour calls answer, and what they were asked. The lambdas in table() copy
// the shared pointer, so a test that sets a field changes the next answer without installing
// anything again; the window shows it after its next redraw.
struct Fakes {
  std::optional<UpdateInfo> info;
  UpdateStage stage;
  updater::CheckStatus check = updater::CheckStatus::Checked;
  auth::Status account;
  // Counts each call of start_node, a refused one too, since the count goes up before the answer
  // is returned. The tests put it back to 0 for each case.
  std::atomic<int> node_starts{0};
  std::optional<brackwin_core::trust::Refusal> refusal;  // what the node's start answers
  std::vector<relay_node::PairedDevice> devices;
  // Keys in the order remove_device got them. They stay here after the device has left the list
  // above, so a test can tell which row's button was answered.
  std::vector<relay::quic::PublicKey> removed;
};

namespace i18n = brackwin_core::i18n;

// Each call generates a new identity and keeps just its public key, which is all the device list
// shows and compares.
relay::quic::PublicKey quic_key() { return relay::quic::Identity::generate()->public_key(); }

// One main window over recording neighbours with the real settings views installed. A test changes
// the view through set(), reads what is drawn by element id, and learns of a save by removing the
// settings file and seeing whether it comes back.
class SettingsViews : public ::testing::Test {
 protected:
  void SetUp() override {
    themes::set_theme("dark");
    // Every test starts from no settings file (the data folder is the process's).
    fs::remove(brackwin_settings::default_settings_file());
    // The table has to be in the options before open_main, which opens the window over it.
    h.options.neighbours = std::make_shared<const Neighbours>(table());
    w = h.open_main();
    set([](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
    });
    // Whatever was written while the window opened is removed here, so in a test saved() speaks of
    // the test's own actions.
    forget_settings();
  }
  // The theme, the analytics flag and the remote permission belong to the process, not to the
  // window. A test that picks a theme or turns a switch would otherwise hand its value to the next
  // test.
  void TearDown() override {
    themes::set_theme("dark");
    feature_track::ENABLED.store(true);
    relay_node::set_remote_allowed(false);
  }

  Neighbours table() {
    Neighbours n = testing::recording_neighbours(h.calls);
    settings_views::SettingsCalls calls;
    // The count goes up before the answer is read, so a start that is refused counts as asked. An
    // empty refusal stands for a start with nothing to report.
    calls.start_node = [f = fakes] {
      ++f->node_starts;
      return f->refusal;
    };
    calls.paired_devices = [f = fakes] { return f->devices; };
    // Records the key, then takes the device out of the list. The rows are numbered by position,
    // so the next redraw shows the second device as row 0.
    calls.remove_device = [f = fakes](const relay::quic::PublicKey& key) {
      f->removed.push_back(key);
      std::erase_if(f->devices, [&](const relay_node::PairedDevice& d) { return d.key == key; });
    };
    settings_views::install_settings_views(n, calls);
    // The entries from here on are assigned after the install, so the fakes stand even where the
    // install fills the same entry.
    n.update_info = [f = fakes](RootView&) { return f->info; };
    n.update_stage = [f = fakes](RootView&) { return f->stage; };
    n.update_check = [f = fakes](RootView&) { return f->check; };
    n.account_status = [f = fakes](RootView&) { return f->account; };
    // Goes into the same log as the other recorded calls, in words that tell a click on a ready
    // update from one that starts a download.
    n.on_update_click = [c = h.calls](RootView&, bool ready, ui::Window&, RootCx&) {
      c->log.push_back(ready ? "update ready" : "update start");
    };
    return n;
  }

  RootView& view() { return h.view(w); }
  // Runs the change, asks for a redraw and moves the harness clock on, so what a test reads next
  // is drawn from the new state. With an empty function it is a plain redraw, for when just the
  // fakes have changed.
  void set(const std::function<void(RootView&)>& f) {
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
    h.advance(1);
  }
  // Writes the model directly, so nothing that belongs to a click on a tab button happens. Tests
  // about that click press set-tab/N instead.
  void open_tab(uint8_t tab) {
    set([tab](RootView& v) {
      v.model.settings_open = true;
      v.model.settings_page = tab;
    });
  }
  // Scrolls the settings' content so that the element is in view, then clicks it.
  bool click(const std::string& id) { return click_in(w, id); }
  // Takes the window, so that a second window can be clicked as well. Where there is no settings
  // content, or the id is not drawn, it goes straight to the harness click, whose result the
  // callers assert.
  bool click_in(ui::Window* w, const std::string& id) {
    auto content = w->find("settings-content");
    auto target = w->find(id);
    if (content && target) {
      const auto b = target->bounds, c = content->bounds;
      // An element that is cut off at either edge counts as out of view, because its centre may
      // then lie outside the scrolled area.
      if (b.y < c.y || b.y + b.height > c.y + c.height) {
        // Puts the target 20 px below the top of the content. With the content at y 250, no scroll
        // yet and the target at y 700, the offset is 0 + 450 - 20 = 430; a target nearer the start
        // than 20 px gives 0 rather than a negative offset.
        const float offset = std::max(0.0f, w->scroll_offset_y("settings-content") + (b.y - c.y) - 20);
        w->set_scroll_offset("settings-content", ui::Point{0, offset});
        // The new offset has to be drawn before the click, which looks for the element where it
        // was last laid out.
        w->refresh();
        h.advance(1);
      }
    }
    return h.click(w, id);
  }
  // The pointer leaves every element, so that no hover colour shows.
  void away() {
    ui::headless::move_to(*w, ui::Point{1, 1});
    h.advance(50);
  }
  bool has(const std::string& id) { return w->find(id).has_value(); }
  // An id that is not drawn fails the test, yet an empty element is returned, so the test goes on
  // to its other checks instead of reading an empty optional.
  ui::ElementInfo info(const std::string& id) {
    auto found = w->find(id);
    EXPECT_TRUE(found) << id;
    return found.value_or(ui::ElementInfo{});
  }
  // The colour as text, or "none" for an element without a background, so that both cases can be
  // compared as strings.
  std::string bg(const std::string& id) {
    auto b = info(id).style.background;
    return b ? hex(*b) : "none";
  }

  // The settings file is removed, so that a save shows as its return.
  void forget_settings() { fs::remove(view().shell.settings_path); }
  // Empty when the file does not exist, which is how a test sees that nothing was saved since
  // forget_settings. The existence check comes first so that a missing file is not taken for
  // settings with default values. Each call reads the disk again.
  std::optional<brackwin_settings::Settings> saved() {
    if (!fs::exists(view().shell.settings_path)) return std::nullopt;
    return brackwin_settings::Settings::load(view().shell.settings_path);
  }

  // Made with the fixture, before SetUp builds the table, whose lambdas each take their own
  // reference to it.
  std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
  testing::WindowHarness h;
  ui::Window* w = nullptr;
};

// ---- Frame ----

TEST_F(SettingsViews, FrameIsCentredAndTheSelectedTabIsMarked) {
  open_tab(settings_views::kTabModels);
  const auto panel = info("settings-panel");
  // Centred in 1440 × 900: (1440 - 640) / 2 = 400 and (900 - 440) / 2 = 230.
  EXPECT_EQ(panel.bounds.x, 400);
  EXPECT_EQ(panel.bounds.y, 230);
  EXPECT_EQ(panel.bounds.width, 640);
  EXPECT_EQ(panel.bounds.height, 440);
  EXPECT_EQ(bg("settings-panel"), hex(theme(2)));
  EXPECT_EQ(hex(*panel.style.border_colour), hex(theme(11)));
  EXPECT_EQ(bg("settings-backdrop"), hex(theme(24)));
  EXPECT_EQ(info("settings-tabs").bounds.width, 160);
  EXPECT_EQ(hex(*info("settings-tabs").style.border_colour), hex(theme(12)));
  EXPECT_EQ(strings_under(*w, "settings-tabs"), (std::vector<std::string>{"General", "Models", "Shortcuts", "Account"}));
  ui::headless::move_to(*w, ui::Point{1, 1});
  h.advance(50);
  // Models is the open page, so button 1 has the marked background and text colour, while button 0
  // keeps the plain text colour.
  EXPECT_EQ(bg("set-tab/1"), hex(theme(4)));
  EXPECT_EQ(texts_under(*w, "set-tab/1")[0].color, hex(theme(6)));
  EXPECT_EQ(texts_under(*w, "set-tab/0")[0].color, hex(theme(8)));
  ASSERT_TRUE(click("set-tab/2"));
  EXPECT_EQ(view().model.settings_page, 2);
  EXPECT_TRUE(has("settings-keybinds"));
  // Which tab is open is not a preference: moving between pages leaves the settings file
  // unwritten.
  EXPECT_FALSE(saved());
}

TEST_F(SettingsViews, BackdropAndCloseButtonCloseThePanelDoesNot) {
  open_tab(settings_views::kTabGeneral);
  // Empty panel space: the bottom-left corner of the tab column.
  ui::headless::click(*w, ui::Point{405, 660});
  h.advance(1);
  EXPECT_TRUE(view().model.settings_open);
  // The panel covers x 400 to 1040 and y 230 to 670. The first click at (405, 660) was inside it;
  // (100, 100) is outside and reaches the backdrop.
  ui::headless::click(*w, ui::Point{100, 100});
  h.advance(1);
  EXPECT_FALSE(view().model.settings_open);

  open_tab(settings_views::kTabAccount);
  ASSERT_EQ(strings_under(*w, "settings-close"), std::vector<std::string>{"✕"});
  ASSERT_TRUE(click("settings-close"));
  EXPECT_FALSE(view().model.settings_open);
  // Reopening shows the tab used last; nothing was saved.
  set([](RootView& v) { v.model.settings_open = true; });
  EXPECT_TRUE(has("settings-account"));
  EXPECT_FALSE(saved());
}

TEST_F(SettingsViews, SettingsKeyAndPaletteEntryOpenIt) {
  h.key(w, ",", {.cmd = true});
  EXPECT_TRUE(view().model.settings_open);
  EXPECT_TRUE(has("settings-general"));
  // The modal is still open from the key press. The action opens rather than toggles, so running
  // it now must leave the modal open.
  h.with_view(w, [](RootView& v, RootCx&) { v.run_key_action(KeyAction::Settings); });
  EXPECT_TRUE(view().model.settings_open);
}

// ---- Models ----

TEST_F(SettingsViews, ModelsMarkTheWindowsModeAndProvidersSaveTheirSwitch) {
  set([](RootView& v) { v.model.mode = brackwin_core::state::ModelMode::Logic; });
  open_tab(settings_views::kTabModels);
  // Exactly one row may carry the mark, and the next check shows that it is the row of the mode
  // set above.
  EXPECT_EQ(w->find_all("model-current").size(), 1u);
  EXPECT_TRUE(strings_under(*w, "model-row/1").back() == "● Current");
  ASSERT_TRUE(click("model-row/0"));
  // The mode is the window's own, so picking a model row writes no settings file, unlike the
  // provider switches below.
  EXPECT_FALSE(saved());

  struct Case {
    std::string id;
    // A fixed colour for each provider and not a theme slot; the switched-off track is checked
    // against theme slot 4.
    std::string on_track;
  };
  for (const Case& c : {Case{"provider-toggle/0", "#d97757ff"}, Case{"provider-toggle/1", "#10a37fff"}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(bg(c.id), c.on_track);
    const auto track = info(c.id).bounds;
    EXPECT_EQ(track.width, 38);
    EXPECT_EQ(track.height, 22);
    ASSERT_TRUE(click(c.id));
    EXPECT_EQ(bg(c.id), hex(theme(4)));
    ASSERT_TRUE(saved());
    // The last character of the id tells which of the two settings fields the switch belongs to.
    const bool claude = c.id.back() == '0';
    EXPECT_FALSE(claude ? saved()->claude_enabled : saved()->codex_enabled);
    // Removed between the two clicks, so that the file found after the second one was written by
    // switching back on.
    forget_settings();
    ASSERT_TRUE(click(c.id));
    ASSERT_TRUE(saved());
    EXPECT_TRUE(claude ? saved()->claude_enabled : saved()->codex_enabled);
  }
}

// A provider switch is a preference: the application's, stored once for every window,
// while the window's layout goes only to its own state file.
TEST_F(SettingsViews, SecondaryWindowWritesItsStateFileAndSharesItsPreferences) {
  auto* w2 = h.open_new(h.workdir().string());
  h.with_view(w2, [](RootView& v, RootCx& cx) {
    v.settings.signed_in = true;
    v.model.settings_open = true;
    v.model.settings_page = settings_views::kTabModels;
    cx.notify();
  });
  h.advance(1);
  // Opening the second window may have saved as well, so the file is removed after that and before
  // the click.
  forget_settings();
  ASSERT_TRUE(click_in(w2, "provider-toggle/0"));
  EXPECT_FALSE(h.view(w2).model.claude_enabled);
  h.advance(1);
  // saved() reads the main window's settings path, so a save found here after a click in the
  // second window shows that both use one file.
  ASSERT_TRUE(saved());
  EXPECT_FALSE(saved()->claude_enabled);
  // The click was in the other window, yet this window's model has the new value too, without a
  // restart or input of its own.
  EXPECT_FALSE(view().model.claude_enabled);
  ASSERT_TRUE(h.view(w2).shell.window_id);
  EXPECT_TRUE(fs::exists(brackwin_core::window_state::window_file(*h.view(w2).shell.window_id)));
}

// ---- Account ----

TEST_F(SettingsViews, AccountStatusLines) {
  struct Case {
    auth::Status status;
    brackwin_core::i18n::Lang lang;
    std::string line;
    bool logout;
    bool service = true;  // an account service is configured
  };
  // A status reads user id, address, signed in. The line takes the address if there is one, else
  // the user id, else the word "(account)"; a status that is not signed in shows neither and has
  // no log out button.
  const Case cases[] = {
      {{"u1", "a@b.c", true}, brackwin_core::i18n::Lang::English, "Signed in: a@b.c", true},
      // A token without an address: the stored user id says who.
      {{"u1", std::nullopt, true}, brackwin_core::i18n::Lang::English, "Signed in: u1", true},
      {{std::nullopt, std::nullopt, true}, brackwin_core::i18n::Lang::English, "Signed in: (account)", true},
      {{std::nullopt, std::nullopt, false}, brackwin_core::i18n::Lang::English, "Not signed in", false},
      {{"u1", "a@b.c", true}, brackwin_core::i18n::Lang::Korean, "로그인됨: a@b.c", true},
      // Without an account service there is nothing to sign in to, and it says so.
      {{std::nullopt, std::nullopt, false},
       brackwin_core::i18n::Lang::English,
       "No account service is configured for this build, so there is no account to sign in to.",
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    fakes->account = c.status;
    set([&](RootView& v) {
      v.model.lang = c.lang;
      // The account gets its service address when it is built, so each case needs a new one. An
      // empty address means no service is configured. The status itself comes from the fake, so no
      // answer from the local port is needed.
      v.settings.account = std::make_shared<auth::Account>(
          auth::default_account_file(), c.service ? "http://127.0.0.1:9" : "", std::make_shared<auth::ServiceHttp>());
    });
    open_tab(settings_views::kTabAccount);
    EXPECT_EQ(strings_under(*w, "account-status"), std::vector<std::string>{c.line});
    EXPECT_EQ(has("logout"), c.logout);
  }
}

TEST_F(SettingsViews, LogOutBringsTheGateBack) {
  fakes->account = {"u1", "a@b.c", true};
  open_tab(settings_views::kTabAccount);
  ASSERT_TRUE(click("logout"));
  // Logging out clears the window's signed-in flag, the same flag SetUp sets to get past the gate.
  EXPECT_FALSE(view().settings.signed_in);
}

// The window's own account, read from a stored token served by the fake account service.
TEST(SettingsAccount, TheStoredAccountIsShownAndLogOutForgetsIt) {
  auth::testing::FakeAccountService service;
  // The service address is set before the first use of the account, and is put back when the test
  // ends.
  testsupport::ScopedEnv billing("BRACKWIN_BILLING", service.url());
  // With the keychain off, the stored account lives in the account file, which is the file the
  // last check expects to be gone after the log out.
  testsupport::ScopedEnv no_keychain("BRACKWIN_NO_KEYCHAIN", "1");
  struct Case {
    std::optional<std::string> email;
    std::string line;
  };
  // The second token carries no address, so the line falls back to the user id.
  for (const Case& c : {Case{"a@b.c", "Signed in: a@b.c"}, Case{std::nullopt, "Signed in: u1"}}) {
    SCOPED_TRACE(c.line);
    // The expiry is in seconds while the clock is in milliseconds, hence the division; 3600 puts
    // it an hour ahead, so the token stays valid for the whole test.
    const std::string token = auth::testing::mint_token("u1", c.email, auth::now_ms() / 1000 + 3600);
    // Stored before the window opens, so the window finds an account that is already there, as it
    // would after an earlier run.
    ASSERT_TRUE(auth::Account::runtime().write(auth::to_stored(token, "refresh", std::nullopt)).ok());
    testing::WindowHarness h;
    Neighbours n = testing::recording_neighbours(h.calls);
    settings_views::install_settings_views(n);
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    auto* w = h.open_main();
    h.with_view(w, [](RootView& v, RootCx& cx) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.settings_open = true;
      v.model.settings_page = settings_views::kTabAccount;
      cx.notify();
    });
    h.advance(1);
    EXPECT_EQ(strings_under(*w, "account-status"), std::vector<std::string>{c.line});
    ASSERT_TRUE(h.click(w, "logout"));
    EXPECT_FALSE(h.view(w).settings.signed_in);
    EXPECT_FALSE(fs::exists(auth::default_account_file()));
  }
}

// The Account tab asks the window's account on every frame; its 5 s read cache keeps
// the keyring, where the tokens are, to one lookup for 100 frames drawn 45 ms apart.
TEST(SettingsAccount, FramesWithinTheReadCacheLookUpTheKeyringOnce) {
  // Unset for this test, because the lookups to be counted happen just when the keychain is in
  // use.
  testsupport::ScopedEnv keychain_on("BRACKWIN_NO_KEYCHAIN", std::nullopt);
  // Hands out a valid token pair each time and counts how often it is asked. Storing reports
  // failure and removing does nothing, so the answer stays the same throughout the test.
  struct CountingKeychain : auth::Keychain {
    int loads = 0;
    std::optional<std::pair<std::string, std::string>> load() override {
      ++loads;
      return std::pair<std::string, std::string>{auth::testing::mint_token("u1", "a@b.c", std::nullopt), "r"};
    }
    bool store(const std::string&, const std::string&) override { return false; }
    void remove() override {}
    bool store_given_up() const override { return false; }
  };
  // Each request fails, so the address in the status line cannot have come from a service.
  struct NoHttp : auth::Http {
    base::Result<base::json::Json> get_json(const std::string&, const std::optional<std::string>&) override {
      return base::Error("no service");
    }
    base::Result<base::json::Json> post_json(const std::string&, const base::json::Json&,
                                             const std::optional<std::string>&) override {
      return base::Error("no service");
    }
  };
  testsupport::TempDir dir;
  // The file has a user id but empty tokens. The address shown at the end can therefore come just
  // from the token that the keychain returns.
  testsupport::write_file(dir / "account.json", R"({"access":"","refresh":"","expiresAt":4102444800000,"userId":"u1"})");
  auto keychain = std::make_shared<CountingKeychain>();
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  auth::Account::Options o;
  o.keychain = keychain;
  // The account's sense of time is the test's variable, which stands still until it is moved, so
  // the age of the cache is exact and does not depend on how fast the test runs.
  o.monotonic = [clock] { return *clock; };

  testing::WindowHarness h;
  Neighbours n = testing::recording_neighbours(h.calls);
  settings_views::install_settings_views(n);
  // The real status function is put back after the recorder and the install, because its cached
  // reading is what is being measured.
  n.account_status = default_neighbours().account_status;
  h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
  auto* w = h.open_main();
  h.with_view(w, [&](RootView& v, RootCx& cx) {
    v.settings.account = std::make_shared<auth::Account>(dir / "account.json", "", std::make_shared<NoHttp>(), o);
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    v.model.settings_open = true;
    v.model.settings_page = settings_views::kTabAccount;
    cx.notify();
  });
  const uint64_t renders = w->render_count();
  // One redraw per turn, then 45 ms on the account's clock. The hundredth frame is drawn at 99 ×
  // 45 = 4455 ms, still within the 5 s of the first read at 0.
  for (int frame = 0; frame < 100; ++frame) {
    h.with_view(w, [](RootView&, RootCx& cx) { cx.notify(); });
    *clock += std::chrono::milliseconds(45);
  }
  // Shows that the frames were really drawn; without it a single lookup could just mean that
  // nothing asked. More frames than 100 do no harm, so this is a lower bound.
  EXPECT_GE(w->render_count(), renders + 100);
  EXPECT_EQ(strings_under(*w, "account-status"), std::vector<std::string>{"Signed in: a@b.c"});
  EXPECT_EQ(keychain->loads, 1);
  // Past the cache's 5 s the next frame looks again.
  *clock += std::chrono::seconds(1);
  // The clock now stands at 4500 + 1000 = 5500 ms, past the 5 s, so this one redraw costs a second
  // lookup.
  h.with_view(w, [](RootView&, RootCx& cx) { cx.notify(); });
  EXPECT_EQ(keychain->loads, 2);
}

// ---- General ----

template <typename V>
void put_one(GenCache<V>& cache) {
  // The key is fixed at 1 so that a test can look for this very entry later; the value is empty,
  // as just its presence matters.
  cache.insert(1, std::make_shared<const V>());
}
// One entry in each of the window's four render caches, and how many they hold.
void fill_caches(RootView& v) {
  auto& c = v.messages.caches;
  put_one(c.segments);
  put_one(c.rendered);
  put_one(c.tables);
  put_one(c.styled);
}
// 4 straight after fill_caches, 0 once all four caches have been emptied.
size_t cached(RootView& v) {
  const auto& c = v.messages.caches;
  return c.segments.size() + c.rendered.size() + c.tables.size() + c.styled.size();
}

TEST_F(SettingsViews, ThemeChipsAndAThemeClickRedrawsEveryWindow) {
  // A second window that gets no input in this test, to show that a theme picked in one window
  // reaches the others.
  auto* w2 = h.open_new(h.workdir().string());
  h.advance(1);
  open_tab(settings_views::kTabGeneral);
  for (size_t i = 0; i < themes::kThemeCount; ++i) {
    const std::string id = "theme/" + std::to_string(i);
    ASSERT_TRUE(has(id)) << id;
    EXPECT_EQ(strings_under(*w, id), std::vector<std::string>{std::string(themes::themes()[i].label)});
  }
  // SetUp chose the dark theme, which is chip 0 here, so that chip has the selected border and
  // chip 8 the plain one.
  EXPECT_EQ(hex(*info("theme/0").style.border_colour), hex(theme(14)));
  EXPECT_EQ(hex(*info("theme/8").style.border_colour), hex(theme(11)));

  for (int round = 0; round < 2; ++round) {  // re-picking the current theme does it all again
    SCOPED_TRACE(round);
    // Taken anew in each round, since picking the theme that is already current must raise the
    // generation as well.
    const uint64_t generation = themes::generation();
    const uint64_t renders2 = w2->render_count();
    // Both windows get filled caches, because entries made under the old theme must go from each
    // of them, not just from the window that was clicked.
    for (RootView* v : {&view(), &h.view(w2)}) {
      fill_caches(*v);
      // Without this the checks for 0 after the click would also pass on caches that had been
      // empty all along.
      ASSERT_EQ(cached(*v), 4u);
    }
    forget_settings();
    ASSERT_TRUE(click("theme/8"));
    EXPECT_EQ(cached(view()), 0u);
    EXPECT_EQ(cached(h.view(w2)), 0u);
    EXPECT_EQ(h.view(w2).messages.caches.styled.lookup(1), nullptr);
    EXPECT_EQ(themes::current().id, "nord");
    EXPECT_GT(themes::generation(), generation);
    EXPECT_GT(w2->render_count(), renders2);  // the idle window redrew without input
    // Each window notes the theme generation its caches belong to. After the redraw both notes
    // must match the current one, so the entries made from now on are kept.
    EXPECT_EQ(h.view(w2).messages.caches_generation, themes::generation());
    EXPECT_EQ(view().messages.caches_generation, themes::generation());
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->theme, "nord");
    // theme() reads the current theme, so from here on the expected colours are those of the new
    // theme.
    EXPECT_EQ(bg("settings-panel"), hex(theme(2)));
    EXPECT_EQ(hex(*info("theme/8").style.border_colour), hex(theme(14)));
  }
}

TEST_F(SettingsViews, LanguageChipsInTheirOrderAndAClickTranslatesAtOnce) {
  open_tab(settings_views::kTabGeneral);
  // Pairs of language value and name, in the order in which the chips are shown. The ids carry the
  // value and not the position: value 2 is the sixth chip.
  const std::vector<std::pair<int, std::string>> expected = {
      {0, "English"},   {1, "한국어"}, {3, "日本語"},  {4, "简体中文"}, {5, "繁體中文"},
      {2, "ไทย"},       {6, "Tiếng Việt"}, {7, "Bahasa Indonesia"}, {8, "Español"}, {9, "Português"},
      {10, "Deutsch"}, {11, "Français"}, {12, "हिन्दी"}, {13, "العربية"}, {14, "Русский"}};
  std::vector<std::string> names;
  for (const auto& [value, name] : expected) {
    EXPECT_EQ(strings_under(*w, "lang/" + std::to_string(value)), std::vector<std::string>{name});
  }
  // The loop above ties each id to its name; reading the whole list at once is what checks the
  // order.
  EXPECT_EQ(strings_under(*w, "lang-list"), [&] {
    std::vector<std::string> all;
    for (const auto& e : expected) all.push_back(e.second);
    return all;
  }());
  ASSERT_TRUE(click("lang/2"));
  ASSERT_TRUE(saved());
  // The file holds the language's key and not its number.
  EXPECT_EQ(saved()->lang, "th");
  EXPECT_EQ(strings_under(*w, "settings-title"),
            std::vector<std::string>{std::string(brackwin_core::i18n::t(brackwin_core::i18n::Lang::Thai,
                                                                        "settings.title"))});
  // The application menu follows too.
  ASSERT_EQ(h.app().menus().size(), 1u);
  EXPECT_EQ(h.app().menus()[0].items[0].label, "หน้าต่างใหม่");
}

TEST_F(SettingsViews, FontSizeStaysWithinItsRangeAndAlwaysSaves) {
  struct Case {
    float start;
    std::string button;  // empty: no click
    std::string shows;
    // Compared just when a button is clicked, so the 0 in the row without a click is not an
    // expectation.
    float saved;
  };
  // The size moves by 1 between 11 and 24, and a click at either end changes nothing but still
  // writes the file. The label drops the fraction that the file keeps: from 15.5, shown as 15px,
  // A+ saves 16.5 and shows 16px.
  const Case cases[] = {
      {11, "A\u2212", "11px", 11},
      {24, "A+", "24px", 24},
      {15.5f, "", "15px", 0},
      {15.5f, "A+", "16px", 16.5f},
      {15, "A\u2212", "14px", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    set([&](RootView& v) { v.shell.font_size = c.start; });
    open_tab(settings_views::kTabGeneral);
    // Removed after the tab is drawn and before the click, so the file found next was written by
    // the button.
    forget_settings();
    if (!c.button.empty()) {
      ASSERT_TRUE(click(c.button));
      ASSERT_TRUE(saved());
      EXPECT_EQ(saved()->font_size, c.saved);
    }
    EXPECT_EQ(strings_under(*w, "font-size"), std::vector<std::string>{c.shows});
  }
}

// Clicked in a row, A+ and A− stay under the pointer through the whole range, in the
// largest and the smallest window; a tab's name is never broken inside a word.
TEST_F(SettingsViews, TheFontSizeButtonsStayInPlaceAndTabNamesStayWhole) {
  for (const ui::Size size : {ui::Size{1440, 900}, ui::Size{960, 600}}) {
    SCOPED_TRACE(size.width);
    w->resize(size);
    set([](RootView& v) {
      v.shell.font_size = 11;
      v.model.lang = brackwin_core::i18n::Lang::German;
    });
    open_tab(settings_views::kTabGeneral);
    // Measured once at the smallest font size; each later step is compared with these places, so a
    // small drift cannot add up unnoticed.
    const auto minus = info("A\u2212").bounds, plus = info("A+").bounds;
    // 13 clicks of 1 each lead from 11 to 24, the whole range.
    for (int step = 0; step < 13; ++step) {
      // The harness click and not the fixture's: the fixture's may scroll the content first, and
      // that would move the buttons whose place is being checked.
      ASSERT_TRUE(h.click(w, "A+"));
      h.advance(50);
      EXPECT_EQ(info("A+").bounds, plus) << view().shell.font_size;
      EXPECT_EQ(info("A\u2212").bounds, minus) << view().shell.font_size;
    }
    EXPECT_EQ(view().shell.font_size, 24);
    // "Tastenkürzel" on one line, as tall as the one-word name above it.
    EXPECT_EQ(info("set-tab/2").bounds.height, info("set-tab/0").bounds.height);
    // 160 is the width of the tab column with the English names. The column has to grow for the
    // longer German name instead of breaking it.
    EXPECT_GT(info("settings-tabs").bounds.width, 160);
    for (int step = 0; step < 13; ++step) {
      ASSERT_TRUE(h.click(w, "A\u2212"));
      h.advance(50);
      EXPECT_EQ(info("A\u2212").bounds, minus) << view().shell.font_size;
    }
    EXPECT_EQ(view().shell.font_size, 11);
  }
}

TEST_F(SettingsViews, GeneralSwitchesSaveAndAnalyticsGatesTelemetryAtOnce) {
  // Collects the tracked events from here on, so that the probes below can be read back.
  testing::RecordedEvents events;
  open_tab(settings_views::kTabGeneral);
  using Flag = bool brackwin_settings::Settings::*;
  // The number in the switch's id with the settings field it saves, as a pointer to member, so
  // that one loop can check all four.
  const std::pair<int, Flag> toggles[] = {{0, &brackwin_settings::Settings::notifications},
                                          {1, &brackwin_settings::Settings::sound},
                                          {2, &brackwin_settings::Settings::split_show_all},
                                          {3, &brackwin_settings::Settings::usage_analytics}};
  for (const auto& [i, flag] : toggles) {
    SCOPED_TRACE(i);
    const std::string id = "gen-toggle/" + std::to_string(i);
    // Read from the window before the click, so the expected value is simply its opposite and the
    // test does not depend on the defaults of the first three switches.
    const bool before = [&, i = i] {
      auto& m = view().model;
      return i == 0 ? m.notifications : i == 1 ? m.sound : i == 2 ? m.split_show_all : m.usage_analytics;
    }();
    // Each switch has to write the file itself; otherwise the save of the one before would stand
    // in for it.
    forget_settings();
    ASSERT_TRUE(click(id));
    ASSERT_TRUE(saved());
    EXPECT_EQ((*saved()).*flag, !before);
  }
  // Analytics is now off (it started on).
  EXPECT_FALSE(feature_track::ENABLED.load());
  feature_track::track("probe", base::json::Json::object());
  // The flag takes effect at once: an event tracked while it is off is not recorded.
  EXPECT_TRUE(events.take().empty());
  ASSERT_TRUE(click("gen-toggle/3"));
  EXPECT_TRUE(feature_track::ENABLED.load());
  feature_track::track("probe", base::json::Json::object());
  // A recorded event reads as its name and its JSON. There is just one, so the probe made while
  // analytics was off was dropped and not kept for later.
  EXPECT_EQ(events.take(), std::vector<std::string>{"probe {}"});
}

TEST_F(SettingsViews, RemoteAccessSwitchStartsTheNodeAndSetsTheFlag) {
  struct Case {
    bool relay_env;
    bool secondary;
    bool start_on;
    std::optional<bool> saved;  // none: settings.json not written
    int starts;
    bool allowed;
  };
  // Turning on in the main window saves true, starts the node once and sets the flag. In a second
  // window the same click starts the node but writes no settings file. Turning off saves false and
  // starts nothing; with BRACKWIN_RELAY set the flag stays on all the same.
  const Case cases[] = {
      {false, false, false, true, 1, true},
      {false, true, false, std::nullopt, 1, true},
      {false, false, true, false, 0, false},
      {true, false, true, false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.relay_env << c.secondary << c.start_on);
    // The harness points BRACKWIN_RELAY at a closed port; unset here unless the case sets it.
    testsupport::ScopedEnv env("BRACKWIN_RELAY", c.relay_env ? std::optional<std::string>("1") : std::nullopt);
    // The permission belongs to the process, so it is set to agree with the switch before each
    // case and does not carry over from the last one.
    relay_node::set_remote_allowed(c.start_on);
    ui::Window* target = w;
    if (c.secondary) {
      target = h.open_new(h.workdir().string());
      // A new window may stand behind the sign-in gate, and its settings are to be clicked.
      h.with_view(target, [](RootView& v, RootCx&) { v.settings.signed_in = true; });
    }
    h.with_view(target, [&](RootView& v, RootCx& cx) {
      v.model.remote_access = c.start_on;
      v.model.settings_open = true;
      v.model.settings_page = settings_views::kTabGeneral;
      cx.notify();
    });
    h.advance(1);
    // Removed after the window is open and drawn, so that a file found later was written by the
    // switch.
    forget_settings();
    fakes->node_starts = 0;
    ASSERT_TRUE(click_in(target, "toggle-remote-access"));
    EXPECT_EQ(h.view(target).model.remote_access, !c.start_on);
    if (c.saved) {
      ASSERT_TRUE(saved());
      EXPECT_EQ(saved()->remote_access, *c.saved);
    } else {
      EXPECT_FALSE(saved());
    }
    EXPECT_EQ(fakes->node_starts.load(), c.starts);
    EXPECT_EQ(relay_node::remote_allowed(), c.allowed);
  }
}

// A device list the node refuses when the switch turns on is said as at start, in the
// window's language; the switch stays on and the next turn on asks the node again.
TEST_F(SettingsViews, RemoteAccessSwitchSaysARefusedDeviceList) {
  // With the variable unset the switch alone decides about remote access.
  testsupport::ScopedEnv env("BRACKWIN_RELAY", std::nullopt);
  // Put into the translated sentence as it is; the same text is expected in both languages.
  const std::string detail = "/data/relay_peers.json may be changed by other accounts (mode 0602)";
  for (const i18n::Lang lang : {i18n::Lang::English, i18n::Lang::Korean}) {
    SCOPED_TRACE(std::string(lang.key()));
    fakes->refusal = brackwin_core::trust::Refusal{brackwin_core::trust::Place::RelayPeers, detail};
    fakes->node_starts = 0;
    set([lang](RootView& v) {
      v.model.lang = lang;
      v.model.remote_access = false;
      v.shell.toast.clear();
    });
    open_tab(settings_views::kTabGeneral);
    ASSERT_TRUE(click("toggle-remote-access"));
    EXPECT_TRUE(view().model.remote_access);
    EXPECT_EQ(fakes->node_starts.load(), 1);
    // The refusal is shown as the toast, built from the text for this place and the detail. The
    // toast was cleared above, so it comes from this click.
    EXPECT_EQ(view().shell.toast, i18n::tf(lang, "trust.refused.relay_peers", detail));

    // Fixed: off and on again starts the node, and nothing more is said.
    fakes->refusal.reset();
    set([](RootView& v) { v.shell.toast.clear(); });
    ASSERT_TRUE(click("toggle-remote-access"));
    ASSERT_TRUE(click("toggle-remote-access"));
    EXPECT_TRUE(view().model.remote_access);
    // The refused start and the one that worked. Turning the switch off in between asked the node
    // for nothing.
    EXPECT_EQ(fakes->node_starts.load(), 2);
    EXPECT_EQ(view().shell.toast, "");
  }
}

TEST_F(SettingsViews, PairedDevicesAreListedWithTheirTimesAndARemoveEachInEveryLanguage) {
  const auto first = quic_key(), second = quic_key();
  // A key, when it was paired and when it was last seen, in milliseconds. The first device has not
  // been seen yet; the second has, so both forms of the line are drawn.
  fakes->devices = {{first, 1700000000000, std::nullopt}, {second, 0, 1700000100000}};
  for (const i18n::Lang lang : i18n::kAllLangs) {
    SCOPED_TRACE(std::string(lang.key()));
    set([lang](RootView& v) { v.model.lang = lang; });
    open_tab(settings_views::kTabGeneral);
    EXPECT_EQ(testing::drawn_text(*w, "paired-device-fingerprint/0"), relay::quic::key_fingerprint(first));
    EXPECT_EQ(testing::drawn_text(*w, "paired-device-fingerprint/1"), relay::quic::key_fingerprint(second));
    const std::string times0 = testing::drawn_text(*w, "paired-device-times/0");
    const std::string times1 = testing::drawn_text(*w, "paired-device-times/1");
    EXPECT_NE(times0.find(i18n::t(lang, "settings.device_not_seen")), std::string::npos) << times0;
    // Just the year and month are compared: 1700000000000 falls in the middle of November 2023, so
    // the result does not depend on the time zone.
    EXPECT_NE(times0.find("2023-11-"), std::string::npos) << times0;
    // The sentence is made with an empty time and its trailing spaces are cut off, which leaves
    // the words to look for whatever time is shown.
    const std::string seen = i18n::tf(lang, "settings.device_last_seen", "");
    EXPECT_NE(times1.find(seen.substr(0, seen.find_last_not_of(' ') + 1)), std::string::npos) << times1;
    EXPECT_EQ(testing::drawn_text(*w, "paired-device-remove/0"), i18n::t(lang, "settings.device_remove"));
    // Searches the whole drawn tree, so a missing translation anywhere on the tab fails the test,
    // not just one in the device rows.
    EXPECT_EQ(w->dump_tree().find("⟦missing⟧"), std::string::npos);
  }
  set([](RootView& v) { v.model.lang = i18n::Lang::English; });
  ASSERT_TRUE(click("paired-device-remove/0"));
  h.advance(1);
  // Row 0 was the first device, so its key and no other must have been handed over.
  EXPECT_EQ(fakes->removed, std::vector<relay::quic::PublicKey>{first});
  EXPECT_EQ(testing::drawn_text(*w, "paired-device-fingerprint/0"), relay::quic::key_fingerprint(second));
  EXPECT_FALSE(has("paired-device/1"));
  // The rows have moved up: the same id now belongs to the second device, and removing it leaves
  // the list empty.
  ASSERT_TRUE(click("paired-device-remove/0"));
  h.advance(1);
  EXPECT_EQ(testing::drawn_text(*w, "paired-devices-none"), "No paired devices");
}

TEST_F(SettingsViews, WorkspaceTabSwitchesKeepTheDisplayOrder) {
  set([](RootView& v) {
    v.model.workspace_tabs_open = {Calendar, Todo, Kanban};
    v.model.workspace_tab = Kanban;
  });
  open_tab(settings_views::kTabGeneral);
  for (auto [id, on] : std::vector<std::pair<std::string, bool>>{
           {"ws-tab-toggle/2", true}, {"ws-tab-toggle/0", true}, {"ws-tab-toggle/1", true}, {"ws-tab-toggle/3", false}}) {
    // The ids carry the tab's value and not its place. The three tabs that are open show slot 14,
    // the closed one slot 4.
    EXPECT_EQ(bg(id), hex(theme(on ? 14 : 4))) << id;
  }
  ASSERT_TRUE(click("ws-tab-toggle/1"));
  EXPECT_EQ(view().model.workspace_tabs_open, (std::vector<WorkspaceTab>{Calendar, Todo}));
  // Kanban was the tab being shown. Closing it moves the window to a tab that is still open, here
  // the first one.
  EXPECT_EQ(view().model.workspace_tab, Calendar);
  ASSERT_TRUE(click("ws-tab-toggle/1"));
  ASSERT_TRUE(click("ws-tab-toggle/0"));
  ASSERT_TRUE(click("ws-tab-toggle/0"));
  // Kanban came back, then To-Do was switched off and on. Simply adding it at the end would give
  // Calendar, Kanban, To-Do; it has to return to its own place between the two.
  EXPECT_EQ(view().model.workspace_tabs_open, (std::vector<WorkspaceTab>{Calendar, Todo, Kanban}));
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->workspace_tabs, (std::vector<std::string>{"calendar", "todo", "kanban"}));
}

TEST_F(SettingsViews, VersionRowFollowsTheUpdateStage) {
  struct Case {
    std::optional<UpdateInfo> info;
    UpdateStage stage;
    std::string right;
    // What the click must leave in the log. Empty means that the row can be clicked but calls
    // nothing, as while a download is running.
    std::optional<std::string> click;  // none: no handler
    float opacity;
    updater::CheckStatus check = updater::CheckStatus::Checked;
  };
  UpdateInfo next;
  next.version = "0.2.86";
  // With no update known, the text depends on how the check went. With one known, a failed
  // download offers the start again, while downloading and preparing are dimmed and take no click.
  const Case cases[] = {
      {std::nullopt, update_stage::Idle{}, "Up to date", std::nullopt, 1},
      // No update server, or the check failed: never "up to date".
      {std::nullopt, update_stage::Idle{}, "Could not check for updates", std::nullopt, 1,
       updater::CheckStatus::Failed},
      {std::nullopt, update_stage::Idle{}, "Checking for updates…", std::nullopt, 1, updater::CheckStatus::Pending},
      {next, update_stage::Idle{}, "New version v0.2.86 available", "update start", 1},
      {next, update_stage::Failed{"boom"}, "New version v0.2.86 available", "update start", 1},
      {next, update_stage::Downloading{42}, "Downloading 42%", std::nullopt, 0.6f},
      {next, update_stage::Staging{}, "Preparing…", std::nullopt, 0.6f},
      {next, update_stage::Ready{}, "Restart to apply", "update ready", 1},
  };
  // The update modal stays away; the row is what is looked at.
  set([](RootView& v) { v.settings.update_postponed = true; });
  open_tab(settings_views::kTabGeneral);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.right);
    fakes->info = c.info;
    fakes->stage = c.stage;
    fakes->check = c.check;
    set([](RootView&) {});
    const auto texts = strings_under(*w, "settings-version");
    EXPECT_EQ(texts, (std::vector<std::string>{std::string(brackwin_core::i18n::t(brackwin_core::i18n::Lang::English, "settings.version")) + " v0.2.85", c.right}));
    // Without an update there is no button to look at or to click.
    if (!c.info) continue;
    // The click of the case before left the pointer on the button, where hovering could change the
    // opacity that is measured next.
    away();
    EXPECT_FLOAT_EQ(info("settings-update").style.opacity_level, c.opacity);
    h.calls->log.clear();
    ASSERT_TRUE(click("settings-update"));
    // The log was emptied just before the click, so it holds this click's call or nothing.
    EXPECT_EQ(h.calls->log, c.click ? std::vector<std::string>{*c.click} : std::vector<std::string>{});
  }
}

TEST_F(SettingsViews, SupportLinkHandsAMailtoToTheOpener) {
  testsupport::TempDir bin;
  const fs::path log = bin / "opened.log";
  testsupport::write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + log.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  open_tab(settings_views::kTabGeneral);
  EXPECT_EQ(strings_under(*w, "cs-email"), std::vector<std::string>{"✉ support@brackwin.example"});
  ASSERT_TRUE(click("cs-email"));
  // The opener runs as a process of its own, so the log may not exist yet when the click returns.
  ASSERT_TRUE(testsupport::wait_for_whole_lines(log));
  EXPECT_EQ(testsupport::read_file(log), "mailto:support@brackwin.example\n");
  EXPECT_FALSE(saved());
}

// ---- Shortcuts ----

TEST_F(SettingsViews, ShortcutRowsShowTheBoundChordsThenTheFixedOnes) {
  open_tab(settings_views::kTabShortcuts);
  // In the order of KeyAction::all(), which the loop uses to build the ids.
  const std::vector<std::string> chips = {"Ctrl+1", "Ctrl+2", "Ctrl+B", "Ctrl+Alt+B", "Ctrl+Shift+P", "Ctrl+,", "Ctrl+P", "Ctrl+F"};
  for (size_t i = 0; i < chips.size(); ++i) {
    const std::string id = "kb-set-" + std::string(KeyAction::all()[i].id());
    EXPECT_EQ(strings_under(*w, id), std::vector<std::string>{chips[i]}) << id;
  }
  const auto all = strings_under(*w, "settings-keybinds");
  // The terminal's own chords among them: the picker's second chord, the window's
  // chords with Shift, copy and paste.
  const std::vector<std::string> fixed = {"Ctrl+Alt+←/→",  "Ctrl+Alt+Arrows", "Shift+Tab",
                                          "Ctrl+`",        "Ctrl+Shift+O",    "Ctrl+Shift+…",
                                          "Ctrl+Shift+C / Ctrl+Shift+V", "Enter", "Esc", "/", "@"};
  for (size_t i = 0; i < fixed.size(); ++i) {
    ASSERT_GE(all.size(), 16u + 2 * fixed.size());
    // The eight actions come first with a name and a chord each, 16 strings. After them fixed row
    // i has its name at 16 + 2i and its chord one further, so the first fixed chord is at 17.
    EXPECT_EQ(all[16 + 2 * i + 1], fixed[i]);
  }
}

TEST_F(SettingsViews, RecordingTakesAChordOrGivesUp) {
  open_tab(settings_views::kTabShortcuts);
  struct Step {
    std::string key;
    ui::KeyModifiers mods;
    std::string chip;
    std::optional<std::vector<std::pair<std::string, std::string>>> saved;  // none: not written
  };
  const std::string recording = "Press keys…";
  // All steps belong to one recording and run in this order: each incomplete one must leave the
  // chip waiting, or the last would have nothing to complete.
  const Step steps[] = {
      {"k", {.shift = true}, recording, std::nullopt},
      {"k", {.ctrl = true}, recording, std::nullopt},
      {"cmd", {.cmd = true}, recording, std::nullopt},
      {"shift", {.shift = true}, recording, std::nullopt},
      {"+", {.cmd = true}, recording, std::nullopt},
      // The Ctrl key is the command modifier: it records as cmd.
      {"k", ui::key_modifiers(true, false, false, false), "Ctrl+K",
       std::vector<std::pair<std::string, std::string>>{{"palette", "cmd+k"}}},
  };
  ASSERT_TRUE(click("kb-set-palette"));
  away();
  EXPECT_EQ(bg("kb-set-palette"), hex(theme(14)));
  EXPECT_EQ(texts_under(*w, "kb-set-palette")[0].color, hex(theme(15)));
  for (const auto& s : steps) {
    SCOPED_TRACE(s.key);
    // Removed before each key, so a save shows at the very step that made it.
    forget_settings();
    h.key(w, s.key, s.mods);
    EXPECT_EQ(strings_under(*w, "kb-set-palette"), std::vector<std::string>{s.chip});
    if (s.saved) {
      ASSERT_TRUE(saved());
      EXPECT_EQ(saved()->keybinds, *s.saved);
    } else {
      EXPECT_FALSE(saved());
    }
  }
  // The palette now has an override, and just then its row offers a reset.
  EXPECT_TRUE(has("kb-reset-palette"));

  // Escape gives up: the previous chord stays, nothing is written, the modal stays.
  ASSERT_TRUE(click("kb-set-palette"));
  EXPECT_FALSE(has("kb-reset-palette"));  // never on the chip being recorded
  forget_settings();
  h.key(w, "escape");
  EXPECT_EQ(strings_under(*w, "kb-set-palette"), std::vector<std::string>{"Ctrl+K"});
  EXPECT_TRUE(view().model.settings_open);
  EXPECT_FALSE(saved());

  // The default chord removes the override; Alt+Shift+K is one.
  ASSERT_TRUE(click("kb-set-palette"));
  h.key(w, "k", {.alt = true, .shift = true});
  EXPECT_EQ(strings_under(*w, "kb-set-palette"), std::vector<std::string>{"Alt+Shift+K"});
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->keybinds, (std::vector<std::pair<std::string, std::string>>{{"palette", "alt+shift+k"}}));
  ASSERT_TRUE(click("kb-set-palette"));
  h.key(w, "p", {.cmd = true, .shift = true});
  EXPECT_EQ(strings_under(*w, "kb-set-palette"), std::vector<std::string>{"Ctrl+Shift+P"});
  EXPECT_FALSE(has("kb-reset-palette"));
  // Ctrl+Shift+P is the palette's own default, so recording it drops the entry instead of storing
  // the same chord as an override, and the reset goes with it.
  EXPECT_TRUE(saved()->keybinds.empty());
}

// Keys that do not complete a chord touch no file: neither the settings folder nor the
// data folder sees an open, read or write until the chord is saved.
TEST_F(SettingsViews, RecordingTouchesNoFileUntilTheChordIsComplete) {
  open_tab(settings_views::kTabShortcuts);
  ASSERT_TRUE(click("kb-set-palette"));
  // The tab is opened and the recording started before the watches are set, so the file work of
  // those two clicks is not counted.
  const fs::path folders[] = {view().shell.settings_path.parent_path(), brackwin_core::session::data_dir()};
  // Non-blocking, so that reading an empty queue returns at once and the loop in touches() ends
  // instead of waiting for an event.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const auto& folder : folders) {
    // A watch can be set just on a folder that exists, and the settings folder may not have been
    // written to yet.
    fs::create_directories(folder);
    ASSERT_GE(::inotify_add_watch(fd, folder.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CREATE | IN_DELETE |
                                                          IN_MOVED_TO | IN_CLOSE_WRITE),
              0)
        << folder;
  }
  // Empties the queue and returns how many events were in it, so each call counts from the one
  // before.
  auto touches = [fd] {
    size_t n = 0;
    // The bytes are read as inotify_event structures, so the buffer needs their alignment.
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) {
      // Events differ in length: a fixed header and then len bytes of name. With a header of 16
      // bytes and a name field of 16, the next event starts at 32; stepping by the header alone
      // would land inside the name.
      for (ssize_t at = 0; at < got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buf + at)->len) ++n;
    }
    return n;
  };
  const std::pair<std::string, ui::KeyModifiers> incomplete[] = {
      {"k", {.shift = true}}, {"k", {.ctrl = true}}, {"cmd", {.cmd = true}}, {"alt", {.alt = true}},
      {"shift", {.shift = true}}, {"", {.cmd = true}}, {"+", {.cmd = true}}};
  for (const auto& [key, mods] : incomplete) h.key(w, key, mods);
  EXPECT_EQ(touches(), 0u);
  // The recording is still waiting, so the zero above comes from keys it took and not from a
  // recording that had ended.
  EXPECT_EQ(view().shell.chord_recording, KeyAction(KeyAction::Palette));
  h.key(w, "k", {.cmd = true});
  // Saving the chord does show up, which proves that the watches work and that the zero before it
  // means something.
  EXPECT_GT(touches(), 0u);
  ::close(fd);
}

TEST_F(SettingsViews, OverridesAreWrittenInActionOrderAndResetRestoresTheDefault) {
  open_tab(settings_views::kTabShortcuts);
  ASSERT_TRUE(click("kb-set-search"));
  h.key(w, "j", {.cmd = true});
  ASSERT_TRUE(click("kb-set-workspace"));
  h.key(w, "9", {.cmd = true});
  // A chord another action has asks first; Replace leaves that action unbound.
  ASSERT_TRUE(click("kb-set-palette"));
  // Ctrl+B is the left panel's default, so the palette cannot have it without a question.
  h.key(w, "b", {.cmd = true});
  ASSERT_TRUE(w->find("kb-conflict"));
  ASSERT_TRUE(click("kb-conflict-replace"));
  EXPECT_FALSE(w->find("kb-conflict"));
  ASSERT_TRUE(saved());
  // The entries follow the order of the actions and not that of the clicks, where search came
  // first. An empty chord is stored for the left panel: it means unbound, whereas an action with
  // no entry has its default.
  EXPECT_EQ(saved()->keybinds,
            (std::vector<std::pair<std::string, std::string>>{
                {"workspace", "cmd+9"}, {"left_panel", ""}, {"palette", "cmd+b"}, {"search", "cmd+j"}}));
  EXPECT_EQ(strings_under(*w, "kb-reset-palette"), std::vector<std::string>{"↺"});
  ASSERT_TRUE(click("kb-reset-palette"));
  EXPECT_EQ(strings_under(*w, "kb-set-palette"), std::vector<std::string>{"Ctrl+Shift+P"});
  // Just the palette's entry goes. The left panel stays unbound although Ctrl+B is free again,
  // since a reset touches its own action alone.
  EXPECT_EQ(saved()->keybinds, (std::vector<std::pair<std::string, std::string>>{
                                   {"workspace", "cmd+9"}, {"left_panel", ""}, {"search", "cmd+j"}}));
}

TEST_F(SettingsViews, ChipClicksStopOrMoveRecording) {
  open_tab(settings_views::kTabShortcuts);
  ASSERT_TRUE(click("kb-set-palette"));
  ASSERT_TRUE(click("kb-set-palette"));
  // The second click on the same chip ends the recording without a chord.
  EXPECT_FALSE(view().shell.chord_recording);
  ASSERT_TRUE(click("kb-set-palette"));
  ASSERT_TRUE(click("kb-set-search"));
  // A click on another chip does not end the recording but moves it there.
  EXPECT_EQ(view().shell.chord_recording, KeyAction(KeyAction::Search));
}

// However the modal is closed, its recording and the question it asked end with it:
// the next keys do what they do without the modal, and no binding moves.
TEST_F(SettingsViews, ClosingTheModalEndsTheRecordingAndItsQuestion) {
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"the close button", [&] { ASSERT_TRUE(click("settings-close")); }},
      {"the backdrop",
       [&] {
         // Below the panel, which ends at y 670, so the backdrop gets the click.
         ui::headless::click(*w, ui::Point{20, 880});
         h.advance(1);
       }},
      // The first Escape answers the question (Cancel), the second closes the modal.
      {"Escape", [&] {
         h.key(w, "escape");
         EXPECT_TRUE(view().model.settings_open);
         h.key(w, "escape");
       }},
      {"another tab", [&] { ASSERT_TRUE(click("set-tab/0")); }},
  };
  for (const auto& [way, close] : ways) {
    SCOPED_TRACE(way);
    open_tab(settings_views::kTabShortcuts);
    ASSERT_TRUE(click("kb-set-search"));
    // The left panel has this chord, so the question comes up and each way of closing is tried
    // with a recording and a question both open.
    h.key(w, "b", {.cmd = true});
    ASSERT_TRUE(has("kb-conflict"));
    forget_settings();
    close();
    // Moving to another tab leaves the modal open, yet it has to end the recording like the ways
    // that close it.
    if (std::string(way) == "another tab") EXPECT_TRUE(view().model.settings_open);
    else EXPECT_FALSE(view().model.settings_open);
    EXPECT_FALSE(view().shell.chord_recording);
    EXPECT_FALSE(view().shell.chord_conflict);
    EXPECT_FALSE(saved());
    set([](RootView& v) { v.model.settings_open = false; });
    // Enter no longer answers anything; Ctrl+B is the left panel's still.
    h.key(w, "enter");
    // With the question still there, the Enter above would have meant Replace and taken Ctrl+B
    // from the left panel. That the chord still toggles the panel shows that nothing moved.
    const bool panel = view().model.left_panel_open;
    h.key(w, "b", {.cmd = true});
    EXPECT_NE(view().model.left_panel_open, panel);
    EXPECT_TRUE(view().shell.key_overrides.empty());
    // The file was removed before the modal was closed, so this one was written by the keys after
    // it, and it must hold no override.
    ASSERT_TRUE(saved());
    EXPECT_TRUE(saved()->keybinds.empty());
  }
}

// The taken-chord question stands under the row it is about, in sight however far the
// list was scrolled; and each page opens at its top.
TEST_F(SettingsViews, TheTakenChordQuestionIsInSightWhereverTheListIsScrolled) {
  open_tab(settings_views::kTabShortcuts);
  // Scrolled so that the row is at the top of what shows, and the list's top is not.
  const float down = info("kb-set-search").bounds.y - info("settings-content").bounds.y;
  w->set_scroll_offset("settings-content", ui::Point{0, down});
  w->refresh();
  h.advance(1);
  // Makes sure that the list is really scrolled; at offset 0 the question would be in sight
  // without any effort.
  ASSERT_GT(w->scroll_offset_y("settings-content"), 0);
  ASSERT_TRUE(click("kb-set-search"));
  h.key(w, "b", {.cmd = true});
  w->refresh();
  h.advance(1);
  ASSERT_TRUE(has("kb-conflict"));
  const auto question = info("kb-conflict").bounds, row = info("kb-set-search").bounds,
             content = info("settings-content").bounds;
  EXPECT_GT(question.y, row.y) << "under its row";
  EXPECT_GE(question.y, content.y);
  EXPECT_LE(question.y + question.height, content.y + content.height) << "in sight";
  // Escape answers the question and leaves the modal open, so the tab can be clicked next.
  h.key(w, "escape");
  ASSERT_FALSE(has("kb-conflict"));
  ASSERT_TRUE(click("set-tab/0"));
  EXPECT_EQ(w->scroll_offset_y("settings-content"), 0) << "another page opens at its top";
}

// A reset whose default another action has taken meanwhile asks the recording's
// question: Cancel changes nothing, Replace leaves the other action without a chord.
TEST_F(SettingsViews, AResetOntoATakenChordAsksFirst) {
  open_tab(settings_views::kTabShortcuts);
  ASSERT_TRUE(click("kb-set-left_panel"));
  h.key(w, "l", {.cmd = true});
  ASSERT_TRUE(click("kb-set-search"));
  h.key(w, "b", {.cmd = true});
  // The left panel has just moved to Ctrl+L, so Ctrl+B is free and search gets it without a
  // question.
  ASSERT_FALSE(has("kb-conflict"));
  const std::vector<std::pair<std::string, std::string>> both{{"left_panel", "cmd+l"}, {"search", "cmd+b"}};
  ASSERT_TRUE(saved());
  ASSERT_EQ(saved()->keybinds, both);

  forget_settings();
  // The left panel's default is Ctrl+B, which search holds now, so the reset cannot go through at
  // once.
  ASSERT_TRUE(click("kb-reset-left_panel"));
  ASSERT_TRUE(has("kb-conflict"));
  EXPECT_FALSE(saved());
  // Until the question is answered the chip keeps its override and no file is written.
  EXPECT_EQ(strings_under(*w, "kb-set-left_panel"), std::vector<std::string>{"Ctrl+L"});
  ASSERT_TRUE(click("kb-conflict-cancel"));
  EXPECT_FALSE(has("kb-conflict"));
  EXPECT_FALSE(saved());
  EXPECT_EQ(strings_under(*w, "kb-set-left_panel"), std::vector<std::string>{"Ctrl+L"});

  // Escape answers it as Cancel, Enter as Replace.
  ASSERT_TRUE(click("kb-reset-left_panel"));
  h.key(w, "escape");
  EXPECT_FALSE(has("kb-conflict"));
  EXPECT_TRUE(view().model.settings_open);
  EXPECT_FALSE(saved());
  ASSERT_TRUE(click("kb-reset-left_panel"));
  h.key(w, "enter");
  EXPECT_FALSE(has("kb-conflict"));
  EXPECT_EQ(strings_under(*w, "kb-set-left_panel"), std::vector<std::string>{"Ctrl+B"});
  ASSERT_TRUE(saved());
  // The left panel is back on its default and so has no entry, while search is stored with an
  // empty chord, which keeps it unbound.
  EXPECT_EQ(saved()->keybinds, (std::vector<std::pair<std::string, std::string>>{{"search", ""}}));
}

// ---- Help ----

TEST_F(SettingsViews, HelpSectionsShowTheBoundChords) {
  set([](RootView& v) {
    // The override goes straight into the window without a recording, to show that the help reads
    // the chords in force and not the defaults.
    v.shell.key_overrides[KeyAction::Palette] = {"k", true, false, false};
    v.settings.help = true;
  });
  EXPECT_EQ(strings_under(*w, "help-modes"),
            (std::vector<std::string>{"Two modes", "Workspace (To-Do/Kanban/Calendar)", "Ctrl+1", "Workbench (chat)", "Ctrl+2"}));
  const auto shortcuts = strings_under(*w, "help-shortcuts");
  // The title, the eight actions, then the same fixed chords as the settings list.
  ASSERT_EQ(shortcuts.size(), 1u + 16u + 2 * settings_views::fixed_shortcuts(view()).size());
  EXPECT_EQ(shortcuts.back(), "@");
  EXPECT_EQ(shortcuts[0], "Keyboard shortcuts");
  EXPECT_EQ(shortcuts[9], "Command palette");
  EXPECT_EQ(shortcuts[10], "Ctrl+K");
  EXPECT_EQ(shortcuts[11], "Open settings");
  EXPECT_EQ(shortcuts[12], "Ctrl+,");
  const auto rulebook = strings_under(*w, "help-rulebook");
  ASSERT_EQ(rulebook.size(), 2u);
  EXPECT_EQ(rulebook[0], "Workspace rules (.brackwin)");
}

// ---- Onboarding ----

TEST_F(SettingsViews, OnboardingStepsAndFinishing) {
  set([](RootView& v) { v.settings.onboarding = true; });
  struct Step {
    std::string title;
    std::vector<std::string> footer;
    std::vector<std::string> has;
  };
  const Step steps[] = {
      {"Welcome to Brackwin", {"Skip", "Next"}, {"help-modes"}},
      {"Open project", {"Back", "Next"}, {"onboarding-open-folder"}},
      {"Help & shortcuts", {"Back", "Get started"}, {"help-shortcuts", "help-rulebook"}},
  };
  // "Next" keeps its right edge from step to step; on the last step it reads "Get
  // started", a wider label on the same right edge.
  std::optional<ui::Bounds> next_at;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const auto next = w->find("onboarding-next");
    ASSERT_TRUE(next.has_value());
    // The first step has nothing to compare with; it just gives the place that the next one must
    // match.
    if (next_at) {
      // The right edge and not the left, since a longer label may widen the button to the left.
      EXPECT_FLOAT_EQ(next->bounds.right(), next_at->right());
      EXPECT_FLOAT_EQ(next->bounds.y, next_at->y);
    }
    next_at = next->bounds;
    EXPECT_EQ(strings_under(*w, "onboarding-title"), std::vector<std::string>{steps[i].title});
    EXPECT_EQ(strings_under(*w, "onboarding-footer"), steps[i].footer);
    for (const auto& id : steps[i].has) EXPECT_TRUE(has(id)) << id;
    // On the middle step Back returns to step 0 and Next comes here again. Choosing a folder calls
    // the neighbour but does not move the guide on.
    if (i == 1) {
      ASSERT_TRUE(click("onboarding-back"));
      EXPECT_EQ(view().settings.onboarding_step, 0u);
      ASSERT_TRUE(click("onboarding-next"));
      ASSERT_TRUE(click("onboarding-open-folder"));
      EXPECT_EQ(h.calls->count("open_pane_folder"), 1u);
      EXPECT_EQ(view().settings.onboarding_step, 1u);
    }
    // On the last step the same button ends the guide, so it is pressed after the loop, once it is
    // checked that nothing was saved before.
    if (i < 2) {
      ASSERT_TRUE(click("onboarding-next"));
    }
  }
  EXPECT_NE(strings_under(*w, "onboarding-body").back().find("?"), std::string::npos);
  EXPECT_FALSE(saved());
  ASSERT_TRUE(click("onboarding-next"));
  EXPECT_FALSE(has("onboarding-layer"));
  ASSERT_TRUE(saved());
  EXPECT_TRUE(saved()->onboarding_shown);
}

// The guide's main button stays put from step to step, its right edge and its row,
// whatever its label, in every language, at the usual and the largest text size in the
// window's smallest size; and it stays in the window, the step's body scrolling instead.
TEST_F(SettingsViews, TheGuidesMainButtonKeepsItsPlaceOnEveryStepInEveryLanguageAndSize) {
  w->resize(ui::Size{960, 600});
  for (const float font : {15.0f, 24.0f}) {
    for (const auto lang : brackwin_core::i18n::kAllLangs) {
      SCOPED_TRACE(std::string(lang.key()) + " " + std::to_string(font));
      // Started anew for each language and text size: the button may stand elsewhere in another
      // language, but not on another step of the same one.
      std::optional<ui::Bounds> first;
      for (uint32_t step = 0; step <= 2; ++step) {
        set([&](RootView& v) {
          v.model.lang = lang;
          v.shell.font_size = font;
          v.settings.onboarding = true;
          // The step is set directly, so each one is drawn without clicking the button whose place
          // is measured.
          v.settings.onboarding_step = step;
        });
        const auto next = w->find("onboarding-next");
        ASSERT_TRUE(next.has_value()) << step;
        // 600 is the height of the window: with the largest text a long step must not push the
        // button off its lower edge.
        EXPECT_LE(next->bounds.y + next->bounds.height, 600.0f) << "in the window on step " << step;
        if (!first) {
          first = next->bounds;
          continue;
        }
        EXPECT_FLOAT_EQ(next->bounds.right(), first->right()) << "step " << step;
        EXPECT_FLOAT_EQ(next->bounds.y, first->y) << "step " << step;
      }
    }
  }
}

TEST_F(SettingsViews, SkipAndEscapeFinishTheGuideButEscapeClosesHelpFirst) {
  set([](RootView& v) { v.settings.onboarding = true; });
  ASSERT_TRUE(click("onboarding-skip"));
  EXPECT_FALSE(view().settings.onboarding);
  ASSERT_TRUE(saved());
  EXPECT_TRUE(saved()->onboarding_shown);

  forget_settings();
  set([](RootView& v) {
    v.settings.onboarding = true;
    // Skip has just marked the guide as shown, so the mark is taken back; the save at the end then
    // has to come from Escape.
    v.settings.onboarding_shown = false;
    v.settings.help = true;
  });
  h.key(w, "escape");
  EXPECT_FALSE(view().settings.help);
  EXPECT_TRUE(has("onboarding-layer"));
  // Closing the help is not finishing the guide, so nothing is written until the second Escape.
  EXPECT_FALSE(saved());
  h.key(w, "escape");
  EXPECT_FALSE(has("onboarding-layer"));
  ASSERT_TRUE(saved());
  EXPECT_TRUE(saved()->onboarding_shown);
}

// Each Escape closes the layer drawn in front: the help over the guide over the
// pairing, then the settings under them.
TEST_F(SettingsViews, EachEscapeClosesOneLayerHelpGuidePairingThenSettings) {
  set([](RootView& v) {
    v.relay.pairing = true;
    v.settings.help = true;
    v.settings.onboarding = true;
    v.model.settings_open = true;
  });
  // The four layers' flags in a fixed order: pairing, help, guide, settings.
  auto open = [&] {
    const RootView& v = view();
    return std::vector<bool>{v.relay.pairing, v.settings.help, v.settings.onboarding, v.model.settings_open};
  };
  // One row per Escape. Exactly one more flag turns false each time: the help, then the guide,
  // then the pairing, then the settings.
  const std::vector<std::vector<bool>> after = {
      {true, false, true, true}, {true, false, false, true}, {false, false, false, true}, {false, false, false, false}};
  for (const auto& want : after) {
    h.key(w, "escape");
    EXPECT_EQ(open(), want);
  }
  // The Escape that closed the guide finished it just as its buttons do, so it will not come up at
  // the next start.
  ASSERT_TRUE(saved());
  EXPECT_TRUE(saved()->onboarding_shown);
}

TEST_F(SettingsViews, ASignedOutWindowShowsTheGuideOnlyOnceTheGateLifts) {
  set([](RootView& v) {
    v.settings.signed_in = false;
    v.settings.onboarding = true;
  });
  // The guide is already due, but the gate stands before it as long as nobody is signed in.
  EXPECT_FALSE(has("onboarding-layer"));
  set([](RootView& v) { v.settings.signed_in = true; });
  // Signing in alone brings the guide up, at its first step; nothing has to ask for it again.
  ASSERT_TRUE(has("onboarding-layer"));
  EXPECT_EQ(strings_under(*w, "onboarding-title"), std::vector<std::string>{"Welcome to Brackwin"});
}

// ---- Palette ----

TEST_F(SettingsViews, PaletteRowsHighlightTheClampedSelectionAndRunTheClickedRow) {
  set([](RootView& v) {
    v.model.palette_open = true;
    v.model.palette_query = "";
  });
  const auto all = view().model.palette_matches();
  // An empty query matches all commands, so each row is looked at below.
  ASSERT_EQ(all.size(), brackwin_core::state::kPaletteCommandCount);
  set([](RootView& v) { v.model.palette_index = 12; });
  ui::headless::move_to(*w, ui::Point{1, 1});
  h.advance(50);
  const auto matches = view().model.palette_matches();
  for (size_t i = 0; i < matches.size(); ++i) {
    const std::string id = "palette/" + std::to_string(matches[i]);
    const auto row = info(id);
    const bool last = i + 1 == matches.size();
    // The last row is drawn as selected, since 12 is past the end. The other rows have a border in
    // slot 2 and no background.
    EXPECT_EQ(hex(*row.style.border_colour), hex(theme(last ? 14 : 2))) << id;
    EXPECT_EQ(bg(id), last ? hex(theme(4)) : "none") << id;
    // Title and hint, and the chord where the command has one.
    const bool chord = !brackwin_core::state::kPaletteCommands[matches[i]].chord.empty();
    EXPECT_EQ(strings_under(*w, id).size(), chord ? 3u : 2u);
  }
  // Just the drawing is clamped: the stored index keeps the value it was given.
  EXPECT_EQ(view().model.palette_index, 12u);
  // A row's id carries the number of the command and not its place in the list, so the third row
  // is looked up through the matches. The click stores the place, 2, and closes the palette.
  ASSERT_TRUE(click("palette/" + std::to_string(matches[2])));
  EXPECT_EQ(view().model.palette_index, 2u);
  EXPECT_FALSE(view().model.palette_open);

  set([](RootView& v) {
    v.model.palette_open = true;
    v.model.palette_query = "zzzz";
  });
  // Nothing matches: the no-results row, and no command row.
  EXPECT_EQ(strings_under(*w, "palette-results"),
            std::vector<std::string>{std::string(brackwin_core::i18n::t(view().model.lang, "search.none"))});
}

}  // namespace
}  // namespace brackwin
