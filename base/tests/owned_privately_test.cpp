/*
 * Runs one ownership and permission check over files and directories made in a temporary
 * directory. Each row creates its entry, sets the mode and, where asked, the owner, then compares
 * the result with the expected refusal.
 */
#include "base/owned_privately.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/as_root.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

TEST(CheckOwnedPrivately, OnlyTheUsersOwnAndUnwritableByOthersPass) {
  testsupport::TempDir tmp;
  struct Case {
    std::string name;
    bool is_dir;
    mode_t mode;
    uid_t owner;  // 0: ours
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"private-dir", true, 0700, 0, ""},
      {"readable-dir", true, 0755, 0, ""},
      {"group-writable-dir", true, 0770, 0, "may be changed by other accounts (mode 0770)"},
      {"world-writable-dir", true, 01777, 0, "may be changed by other accounts (mode 1777)"},
      {"private-file", false, 0600, 0, ""},
      {"others-writable-file", false, 0602, 0, "may be changed by other accounts (mode 0602)"},
      {"other-owner-dir", true, 0700, 4242, "belongs to another account (uid 4242)"},
      {"other-owner-file", false, 0600, 4242, "belongs to another account (uid 4242)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a file to another account needs root, so those rows are left out for ordinary users.
    if (c.owner != 0 && !testsupport::is_root()) continue;
    fs::path p = tmp / c.name;
    if (c.is_dir) {
      fs::create_directory(p);
    } else {
      testsupport::write_file(p, "[]");
    }
    // Set separately because the umask can take bits away at creation; chmod applies modes such as
    // 0770 and 01777 as given.
    ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(p.c_str(), c.owner, c.owner), 0);
    }
    auto checked = base::check_owned_privately(p);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().chain();
      continue;
    }
    ASSERT_FALSE(checked.ok());
    // Looks for the path followed by the reason, so further context in the error chain does no
    // harm.
    EXPECT_NE(checked.error().chain().find(p.string() + " " + c.refusal), std::string::npos) << checked.error().chain();
  }
  EXPECT_TRUE(base::check_owned_privately(tmp / "missing").ok()) << "nothing there to trust or distrust";
}

}  // namespace
