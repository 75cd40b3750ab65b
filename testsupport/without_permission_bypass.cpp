#include "testsupport/without_permission_bypass.h"

#include <errno.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

namespace {

// The raw calls act on the calling thread only, which is what a test wants.
bool get_caps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool set_caps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

constexpr unsigned bit(int cap) { return 1u << (cap % 32); }

}  // namespace

WithoutPermissionBypass::WithoutPermissionBypass() {
  __user_cap_data_struct data[2];
  std::memset(data, 0, sizeof data);
  if (!get_caps(data)) {
    error_ = std::string("capget: ") + std::strerror(errno);
    return;
  }
  effective_[0] = data[0].effective;
  effective_[1] = data[1].effective;
  // All three are numbered below 32: they live in the first word. Without CAP_FOWNER
  // too, a folder of mode 0555 refuses the thread new files as it refuses anyone.
  static_assert(CAP_DAC_OVERRIDE < 32 && CAP_DAC_READ_SEARCH < 32 && CAP_FOWNER < 32);
  const unsigned drop = bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH) | bit(CAP_FOWNER);
  if ((data[0].effective & drop) == 0) return;
  data[0].effective &= ~drop;
  if (!set_caps(data)) {
    error_ = std::string("capset: ") + std::strerror(errno);
    return;
  }
  restore_ = true;
}

WithoutPermissionBypass::~WithoutPermissionBypass() {
  if (!restore_) return;
  __user_cap_data_struct data[2];
  std::memset(data, 0, sizeof data);
  if (!get_caps(data)) return;
  data[0].effective = effective_[0];
  data[1].effective = effective_[1];
  set_caps(data);
}

}  // namespace testsupport
