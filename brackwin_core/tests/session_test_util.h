#pragma once
// A fresh data directory per test, so that sessions of one test never meet another's.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace brackwin_core::session {

class DataDirTest : public ::testing::Test {
 protected:
  DataDirTest() : env_("BRACKWIN_DATA_DIR", dir_.path().string()) {}

  const std::filesystem::path& data() const { return dir_.path(); }

  // File names directly inside `dir`, sorted.
  static std::vector<std::string> names(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  testsupport::TempDir dir_;
  testsupport::ScopedEnv env_;
};

}  // namespace brackwin_core::session
