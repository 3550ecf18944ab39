#include "serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "descriptor.hpp"

namespace vantor::serial {
namespace {

Error io_error(IoErrorKind kind, int err) {
  return Error{Error::Kind::Io, kind, std::strerror(err)};
}

Error unknown_error(std::string description) {
  return Error{Error::Kind::Unknown, IoErrorKind::Other, std::move(description)};
}

Error last_error() { return error_from_errno(errno); }

// What every step says once the device has hung up.
IoFailure hung_up() { return IoFailure{IoErrorKind::BrokenPipe, "Broken pipe"}; }

// The flags of raw 8N1 with RTS/CTS flow control; the speed bits stay as they are.
termios link_settings(termios t) {
  t.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_iflag |= IGNPAR;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

bool same_flags(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

bool baud_constant(std::uint32_t baud, speed_t& speed) {
  static constexpr std::pair<std::uint32_t, speed_t> kRates[] = {
      {9600, B9600},   {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}};
  for (const auto& [rate, constant] : kRates) {
    if (rate == baud) {
      speed = constant;
      return true;
    }
  }
  return false;
}

// A call that may succeed when repeated after the next wait.
bool try_again(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

// What a wait or call cut short by a termination signal fails with. The run
// is ending by that signal, so nobody reads this text.
IoFailure stopped() { return IoFailure{IoErrorKind::Interrupted, "Stopped by a signal"}; }

// Takes the advisory lock that other runs of the tool, and serial tools that
// lock their ports the same way, respect; unlike the exclusive flag, root does
// not pass it. A lock held elsewhere reads as an exclusive holder does: busy.
// A port that cannot be locked at all (no lock support) is used as before.
Result<void, Error> lock_exclusively(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EWOULDBLOCK) return unexpected(error_from_errno(EBUSY));
    if (errno != EINTR) return {};
  }
}

// The output queue of an open terminal device, measured with TIOCOUTQ.
class TerminalOutputQueue final : public OutputQueue {
 public:
  explicit TerminalOutputQueue(int fd) : fd_(fd) {}

  // A termination signal ends the drain as it ends every wait.
  Result<std::size_t, IoFailure> queued() override {
    if (signal_wait::stop_signal() != 0) return unexpected(stopped());
    int count = 0;
    if (::ioctl(fd_, TIOCOUTQ, &count) != 0 || count < 0) {
      return unexpected(IoFailure{IoErrorKind::Other, "flush failed"});
    }
    return static_cast<std::size_t>(count);
  }

  void pause(std::uint64_t millis) override {
    (void)signal_wait::until_ready(-1, 0, signal_wait::deadline_after(millis));
  }

  std::uint64_t now_millis() override { return signal_wait::now_millis(); }

 private:
  int fd_;
};

// How often draining looks at the output queue: about twelve characters' time
// at 115200 baud, so a short frame is seen transmitted soon after it is.
constexpr std::uint64_t kDrainPollMillis = 1;

}  // namespace

Result<void, IoFailure> wait_until_transmitted(OutputQueue& queue, std::uint64_t timeout_ms) {
  auto left = queue.queued();
  if (!left) return unexpected(std::move(left).error());
  std::uint64_t since = queue.now_millis();  // when the queue last shrank
  while (*left != 0) {
    const std::uint64_t waited = queue.now_millis() - since;
    if (waited >= timeout_ms) {
      return unexpected(IoFailure{IoErrorKind::TimedOut, "Operation timed out"});
    }
    queue.pause(std::min(kDrainPollMillis, timeout_ms - waited));
    auto now_left = queue.queued();
    if (!now_left) return unexpected(std::move(now_left).error());
    if (*now_left < *left) since = queue.now_millis();
    left = std::move(now_left);
  }
  return {};
}

Error error_from_errno(int err) {
  switch (err) {
    case ENOENT:
      return io_error(IoErrorKind::NotFound, err);
    case EINTR:
      return io_error(IoErrorKind::Interrupted, err);
    case EACCES:
    case EPERM:
      return io_error(IoErrorKind::PermissionDenied, err);
    case EAGAIN:
      return io_error(IoErrorKind::WouldBlock, err);
    case ETIMEDOUT:
      return io_error(IoErrorKind::TimedOut, err);
    case ECONNREFUSED:
      return io_error(IoErrorKind::ConnectionRefused, err);
    case ECONNRESET:
      return io_error(IoErrorKind::ConnectionReset, err);
    case ECONNABORTED:
      return io_error(IoErrorKind::ConnectionAborted, err);
    case ENOTCONN:
      return io_error(IoErrorKind::NotConnected, err);
    case EADDRINUSE:
      return io_error(IoErrorKind::AddrInUse, err);
    case EADDRNOTAVAIL:
      return io_error(IoErrorKind::AddrNotAvailable, err);
    default:
      return unknown_error(std::strerror(err));
  }
}

IoFailure to_io_failure(Error error) {
  switch (error.kind) {
    case Error::Kind::NoDevice:
      return IoFailure{IoErrorKind::NotFound, std::move(error.description)};
    case Error::Kind::InvalidInput:
      return IoFailure{IoErrorKind::InvalidInput, std::move(error.description)};
    case Error::Kind::Unknown:
      return IoFailure{IoErrorKind::Other, std::move(error.description)};
    case Error::Kind::Io:
      break;
  }
  return IoFailure{error.io, std::move(error.description)};
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    FileDescriptor old(std::exchange(fd_, std::exchange(other.fd_, -1)));
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  // A close interrupted by a signal has released the descriptor all the same
  // on Linux; repeating it could close a descriptor opened meanwhile.
  if (fd_ >= 0) ::close(fd_);
}

Result<SerialPort, Error> SerialPort::open(std::string_view path, Duration timeout) {
  const std::string c_path(path);
  if (c_path.find('\0') != std::string::npos) {
    return unexpected(Error{Error::Kind::InvalidInput, IoErrorKind::InvalidInput,
                            "device path contains a NUL character"});
  }
  int fd = -1;
  do {
    fd = ::open(c_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(last_error());
  // With a standard stream closed, the port would take its descriptor, and what
  // the tool prints would go to the device. Move it above them; the stream stays
  // closed, so printing fails as it would have.
  fd = above_standard_streams(fd);
  if (fd < 0) return unexpected(last_error());

  // The lock comes first: a run refused here must not touch the holder's
  // exclusive flag or settings; its descriptor is simply closed.
  FileDescriptor locked(fd);
  if (auto lock = lock_exclusively(fd); !lock) return unexpected(lock.error());
  // From here on the port's destructor gives up exclusive access and the lock,
  // and closes the device, whatever step fails.
  SerialPort port(std::move(locked), timeout);
  if (::ioctl(fd, TIOCEXCL) != 0) return unexpected(last_error());
  if (auto configured = port.configure(); !configured) return unexpected(configured.error());
  return port;
}

SerialPort::~SerialPort() {
  if (!fd_.valid()) return;
  ::ioctl(fd_.get(), TIOCNXCL);
  ::flock(fd_.get(), LOCK_UN);
}

Result<void, Error> SerialPort::configure() {
  termios current{};
  if (::tcgetattr(fd_.get(), &current) != 0) return unexpected(last_error());
  const termios wanted = link_settings(current);
  if (::tcsetattr(fd_.get(), TCSANOW, &wanted) != 0) return unexpected(last_error());
  termios applied{};
  if (::tcgetattr(fd_.get(), &applied) != 0) return unexpected(last_error());
  if (!same_flags(wanted, applied))
    return unexpected(unknown_error("Settings did not apply correctly"));
  return {};
}

Result<void, Error> SerialPort::set_baud_rate(std::uint32_t baud) {
  speed_t speed = B0;
  if (!baud_constant(baud, speed)) {
    return unexpected(
        Error{Error::Kind::InvalidInput, IoErrorKind::InvalidInput, "unsupported baud rate"});
  }
  termios t{};
  if (::tcgetattr(fd_.get(), &t) != 0) return unexpected(last_error());
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) {
    return unexpected(last_error());
  }
  if (::tcsetattr(fd_.get(), TCSANOW, &t) != 0) return unexpected(last_error());
  return {};
}

Result<void, Error> SerialPort::assert_dtr() {
  const int dtr = TIOCM_DTR;
  if (::ioctl(fd_.get(), TIOCMBIS, &dtr) == 0) return {};
  const int err = errno;
  // What a port without modem-control lines answers (EINVAL on older kernels).
  if (err == ENOTTY || err == EINVAL) return {};
  return unexpected(error_from_errno(err));
}

Result<void, IoFailure> SerialPort::wait_until_ready(
    short events, signal_wait::Clock::time_point deadline) const {
  using signal_wait::WaitEnd;
  auto waited = signal_wait::until_ready(fd_.get(), events, deadline);
  if (!waited) return unexpected(to_io_failure(error_from_errno(waited.error())));
  switch (waited->end) {
    case WaitEnd::TimedOut:
      return unexpected(IoFailure{IoErrorKind::TimedOut, "Operation timed out"});
    case WaitEnd::Stopped:
      return unexpected(stopped());
    case WaitEnd::Ready:
      break;
  }
  if ((waited->revents & (POLLHUP | POLLNVAL)) != 0) {
    return unexpected(hung_up());
  }
  if (waited->revents != events) return unexpected(IoFailure{IoErrorKind::Other, "I/O error"});
  return {};
}

// Nothing to take after all (another reader took it, or a spurious wake-up), or
// an interrupted call: neither is a failure; the wait goes on until the deadline.
Result<std::size_t, IoFailure> SerialPort::read(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return std::size_t{0};
  const auto deadline = signal_wait::deadline_after(timeout_ms_);
  for (;;) {
    if (auto ready = wait_until_ready(POLLIN, deadline); !ready) return unexpected(ready.error());
    const ssize_t count = ::read(fd_.get(), buffer.data(), buffer.size());
    // A terminal reads as ended only when the other side has hung up; poll
    // may not report the hang-up yet when it is still under way.
    if (count == 0) return unexpected(hung_up());
    if (count > 0) return static_cast<std::size_t>(count);
    if (!try_again(errno)) return unexpected(to_io_failure(last_error()));
  }
}

Result<std::size_t, IoFailure> SerialPort::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::size_t{0};
  const auto deadline = signal_wait::deadline_after(timeout_ms_);
  for (;;) {
    if (auto ready = wait_until_ready(POLLOUT, deadline); !ready) return unexpected(ready.error());
    const ssize_t count = ::write(fd_.get(), bytes.data(), bytes.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (!try_again(errno)) return unexpected(to_io_failure(last_error()));
  }
}

// tcdrain() would wait without any bound (for ever, with CTS held low), so the
// output queue is watched instead. Bytes already inside the adapter's own
// hardware buffer are not counted by the system; they are too few to matter.
Result<void, IoFailure> SerialPort::drain() {
  TerminalOutputQueue queue(fd_.get());
  return wait_until_transmitted(queue, timeout_ms_);
}

Result<void, IoFailure> SerialPort::discard_input() { return discard(TCIFLUSH); }

Result<void, IoFailure> SerialPort::discard_output() { return discard(TCOFLUSH); }

Result<void, IoFailure> SerialPort::discard(int queue) {
  for (;;) {
    // tcflush(3), as the ioctl it is.
    if (::ioctl(fd_.get(), TCFLSH, queue) == 0) return {};
    if (errno != EINTR) break;
  }
  const int err = errno;
  // A device that went away refuses this too; say so as reading and writing do.
  pollfd entry{fd_.get(), 0, 0};
  if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLNVAL)) != 0) {
    return unexpected(hung_up());
  }
  return unexpected(to_io_failure(error_from_errno(err)));
}

}  // namespace vantor::serial
