#include "output.hpp"

#include <cerrno>

#include "serial_port.hpp"

namespace vantor {

Result<void, std::string> write_all(std::FILE* stream, std::string_view text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (std::fflush(stream) == 0 && written) return {};
  const int err = errno != 0 ? errno : EIO;
  serial::IoFailure failure = serial::to_io_failure(serial::error_from_errno(err));
  // A reader that went away is the usual case here (a closed pipe): name it.
  if (err == EPIPE) failure.kind = transport::IoErrorKind::BrokenPipe;
  return unexpected(
      transport::Error{transport::ErrorKind::io_error(failure.kind), failure.description}.debug());
}

}  // namespace vantor
