#include "testsupport/as_root.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace testsupport {

bool is_root() { return ::geteuid() == 0; }

SmallTmpfs::SmallTmpfs(size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
    error_ = std::string("mount tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
  // Everything on it goes with the mount, read-only folders included; the mount
  // point itself is then removed as any temporary folder.
  if (mounted_ && ::umount2(dir_.path().c_str(), MNT_DETACH) != 0) {
    std::fprintf(stderr, "umount %s: %s\n", dir_.path().c_str(), std::strerror(errno));
  }
}

size_t fill_disk(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  size_t total = 0;
  const std::vector<char> block(4096, 'f');
  for (size_t chunk = block.size(); chunk > 0;) {
    const ssize_t n = ::write(fd, block.data(), chunk);
    if (n > 0) {
      total += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      chunk /= 2;  // the last blocks: smaller writes until not even a byte fits
    }
  }
  ::close(fd);
  return total;
}

}  // namespace testsupport
