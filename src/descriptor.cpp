/*
 * Keeps the tool's descriptors off 0, 1 and 2 by duplicating any low one upward and closing the
 * original.
 */
#include "descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantor {

int above_standard_streams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // Saved because close may overwrite the errno left by fcntl.
  const int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

}  // namespace vantor
