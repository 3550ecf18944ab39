// The serial port over the terminal interface (termios): opening a device with
// the line settings the device link needs and exclusive access, the line speed,
// DTR, one timeout that bounds every wait for the port, reading, writing and
// draining, and discarding what is queued either way. System calls are
// wrapped here once: interrupted calls are repeated, and errno becomes an error
// value in exactly one helper, `error_from_errno`. Every wait goes through
// signal_wait, so a termination signal ends it at once with
// IoErrorKind::Interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "duration.hpp"
#include "result.hpp"
#include "signal_wait.hpp"
#include "transport.hpp"

namespace vantor::serial {

using transport::IoErrorKind;

// A failure of opening or configuring the port.
struct Error {
  enum class Kind { NoDevice, InvalidInput, Unknown, Io };
  Kind kind = Kind::Unknown;
  IoErrorKind io = IoErrorKind::Other;  // meaningful for Io only
  std::string description;
};

// A failure of reading, writing or draining. `TimedOut` means that the port
// did not become ready within its timeout.
struct IoFailure {
  IoErrorKind kind = IoErrorKind::Other;
  std::string description;
};

// The port error for a failed system call: the system's text for `err`, and a
// category that follows the error number (ENOENT is NotFound, EACCES and EPERM
// PermissionDenied, ETIMEDOUT TimedOut, ...; numbers without a category of
// their own are Unknown).
Error error_from_errno(int err);

// The same failure seen as an input/output failure: no device becomes NotFound,
// invalid input InvalidInput, unknown Other; the text is kept.
IoFailure to_io_failure(Error error);

// What draining needs of the system, drawn apart so that its bound can be
// tried without a device: how much written output the port still holds, a
// short pause and a steady clock.
class OutputQueue {
 public:
  virtual ~OutputQueue() = default;
  // How many written bytes have not been transmitted yet.
  virtual Result<std::size_t, IoFailure> queued() = 0;
  // Waits about `millis` milliseconds; a signal may cut the pause short.
  virtual void pause(std::uint64_t millis) = 0;
  // Milliseconds on a clock that never goes back.
  virtual std::uint64_t now_millis() = 0;
};

// Returns once `queue` holds nothing. The wait is bounded by `timeout_ms`:
// it gives up with TimedOut "Operation timed out" as soon as the queue has not
// shrunk for that long. A line that transmits nothing (flow control holding
// it, a device powered off) therefore fails after one timeout; a slow line
// that keeps transmitting is waited for as long as it moves, just as a long
// write is, so the whole wait is at most one timeout per queued byte. A
// failure of `queue.queued()` is returned as it is.
Result<void, IoFailure> wait_until_transmitted(OutputQueue& queue, std::uint64_t timeout_ms);

// Owns one open file descriptor and closes it when destroyed.
class FileDescriptor final {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// An open, configured serial port. Destroying it gives up exclusive access,
// drops its lock and closes the device. Moving leaves the source without a device.
class SerialPort final {
 public:
  // Opens the device at `path`, takes an exclusive advisory lock on it (flock,
  // which root cannot pass either) and exclusive access; a lock held elsewhere,
  // like an existing exclusive holder, makes this fail at once with the
  // system's "Device or resource busy" (Unknown), the port untouched. Then
  // applies raw 8N1 line settings with RTS/CTS flow control, parity errors ignored,
  // the receiver enabled and the modem-status lines ignored; the line speed is
  // left as it was. The settings are read back: if they did not all take, the
  // device is closed again and the result is Unknown "Settings did not apply
  // correctly". `timeout` becomes the port's timeout. The port never takes the
  // descriptor of a closed standard stream.
  static Result<SerialPort, Error> open(std::string_view path, Duration timeout);

  SerialPort(SerialPort&&) noexcept = default;
  SerialPort& operator=(SerialPort&&) = delete;
  ~SerialPort();

  // Sets the input and output speed. Only the standard rates from 9600 to
  // 230400 are known; any other is InvalidInput.
  Result<void, Error> set_baud_rate(std::uint32_t baud);

  // Asserts DTR. A port without modem-control lines (a pseudo-terminal, a
  // virtual port) has no DTR to assert: that is not a failure.
  Result<void, Error> assert_dtr();

  // From now on every wait for the port to become readable or writable gives
  // up after `timeout`, counted in whole milliseconds, fraction dropped.
  void set_timeout(Duration timeout) { timeout_ms_ = timeout.as_millis(); }
  std::uint64_t timeout_millis() const { return timeout_ms_; }

  // Waits up to the timeout for input, then reads at least one byte into
  // `buffer`. Silence gives TimedOut "Operation timed out"; a device that hung
  // up gives BrokenPipe "Broken pipe", however the hang-up shows (poll's
  // report, or a read that finds the end of input while it is under way). Input
  // that was gone by the time it was read is waited for again, within the
  // same timeout.
  Result<std::size_t, IoFailure> read(std::span<std::uint8_t> buffer);

  // Waits up to the timeout for the port to accept data, then writes part or
  // all of `bytes` and returns how many were accepted.
  Result<std::size_t, IoFailure> write(std::span<const std::uint8_t> bytes);

  // Returns once the port has transmitted every written byte, or gives up
  // with TimedOut "Operation timed out" when its output queue has not shrunk
  // for a whole timeout (see wait_until_transmitted). Output it gave up on
  // stays queued. Failure to look at the queue: Other "flush failed". A
  // termination signal ends it at once, as it ends every wait.
  Result<void, IoFailure> drain();

  // Drops what the device sent that was not read yet (the input queue).
  Result<void, IoFailure> discard_input();
  // Drops what was written but not transmitted yet (the output queue).
  Result<void, IoFailure> discard_output();

  // The open descriptor, for inspecting the line settings.
  int fd() const { return fd_.get(); }

 private:
  explicit SerialPort(FileDescriptor fd, Duration timeout)
      : fd_(std::move(fd)), timeout_ms_(timeout.as_millis()) {}

  Result<void, Error> configure();
  Result<void, IoFailure> wait_until_ready(short events,
                                           signal_wait::Clock::time_point deadline) const;
  Result<void, IoFailure> discard(int queue);

  FileDescriptor fd_;
  std::uint64_t timeout_ms_ = 0;
};

}  // namespace vantor::serial
