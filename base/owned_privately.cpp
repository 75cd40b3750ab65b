/*
 * Judges a path from one stat call: a missing path passes, then the owner is compared with the
 * effective user, then the write bits of group and others are tested, and the first failure
 * decides the error.
 */
#include "base/owned_privately.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace base {

Status check_owned_privately(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Error::from_errno("stat " + path.string(), errno);
  }
  if (st.st_uid != ::geteuid())
    return Error(path.string() + " belongs to another account (uid " + std::to_string(st.st_uid) +
                 "), not to this user (uid " + std::to_string(::geteuid()) + ")");
  // Mode 0755 passes; 0775 and 01777 do not, the sticky bit making no difference.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Error(path.string() + " may be changed by other accounts (mode " + mode + ")");
  }
  return {};
}

}  // namespace base
