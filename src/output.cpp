#include "output.hpp"

#include <unistd.h>

#include <cerrno>

#include "serial_port.hpp"
#include "signal_wait.hpp"

namespace vantor {

namespace {

// The debug form of a failed write's error.
std::string write_error(int err) {
  serial::IoFailure failure = serial::to_io_failure(serial::error_from_errno(err));
  // A reader that went away is the usual case here (a closed pipe): name it.
  if (err == EPIPE) failure.kind = transport::IoErrorKind::BrokenPipe;
  return transport::Error{transport::ErrorKind::io_error(failure.kind), failure.description}
      .debug();
}

}  // namespace

Result<void, std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count > 0) {
      text.remove_prefix(static_cast<std::size_t>(count));
    } else if (count == 0) {
      return unexpected(write_error(EIO));
    } else if (errno != EINTR || signal_wait::stop_signal() != 0) {
      return unexpected(write_error(errno));
    }
  }
  return {};
}

}  // namespace vantor
