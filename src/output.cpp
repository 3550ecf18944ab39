#include "output.hpp"

#include <unistd.h>

#include <cerrno>

#include "serial_port.hpp"
#include "signal_wait.hpp"

namespace vantor {

Result<void, std::string> write_all(int fd, std::string_view text) {
  int err = 0;
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count > 0) {
      text.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR && signal_wait::stop_signal() == 0) continue;
    err = count < 0 ? errno : EIO;
    break;
  }
  if (err == 0) return {};
  serial::IoFailure failure = serial::to_io_failure(serial::error_from_errno(err));
  // A reader that went away is the usual case here (a closed pipe): name it.
  if (err == EPIPE) failure.kind = transport::IoErrorKind::BrokenPipe;
  return unexpected(
      transport::Error{transport::ErrorKind::io_error(failure.kind), failure.description}.debug());
}

}  // namespace vantor
