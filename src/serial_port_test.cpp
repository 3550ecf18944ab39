/*
 * Tests the serial layer in two ways. The first covers pure helpers: the errno mapping, the
 * Error-to-IoFailure mapping, and wait_until_transmitted driven by a fake queue on a fake clock.
 * The second opens a SerialPort at a PtyDevice's slave path, with PtyDevice's write, read_line,
 * set_reading and hang_up playing the device. The pty tests cover line settings, DTR, reading and
 * writing, timeouts, discarding both queues, hang-up, oversized timeouts, a competing reader and
 * signals. Each fixture test gets a fresh PtyDevice and opens the port itself through open_port.
 */
#include "serial_port.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "pty_device.hpp"

namespace vantor::serial {
namespace {

using namespace std::chrono_literals;
using testing::PtyDevice;

// Keeps the timeout tests quick; ReadGivesUpAfterTheTimeout checks that at least this long really
// passed.
constexpr Duration kShortTimeout = Duration::from_millis(50);
// For tests that expect data to arrive; a wait that reaches this bound means the test has failed.
constexpr Duration kLongTimeout = Duration::from_secs(5);

TEST(ErrorFromErrno, FollowsTheErrorNumber) {
  struct Case {
    int err;
    Error::Kind kind;
    IoErrorKind io;  // for Io only
    const char* description;
  };
  // EBUSY, EIO and ENOTTY have no case in error_from_errno's switch, so they fall through to
  // Unknown with the system's text.
  const Case cases[] = {
      {ENOENT, Error::Kind::Io, IoErrorKind::NotFound, "No such file or directory"},
      {EACCES, Error::Kind::Io, IoErrorKind::PermissionDenied, "Permission denied"},
      {EPERM, Error::Kind::Io, IoErrorKind::PermissionDenied, "Operation not permitted"},
      {EINTR, Error::Kind::Io, IoErrorKind::Interrupted, "Interrupted system call"},
      {EAGAIN, Error::Kind::Io, IoErrorKind::WouldBlock, "Resource temporarily unavailable"},
      {ETIMEDOUT, Error::Kind::Io, IoErrorKind::TimedOut, "Connection timed out"},
      {ECONNREFUSED, Error::Kind::Io, IoErrorKind::ConnectionRefused, "Connection refused"},
      {ECONNRESET, Error::Kind::Io, IoErrorKind::ConnectionReset, "Connection reset by peer"},
      {EBUSY, Error::Kind::Unknown, IoErrorKind::Other, "Device or resource busy"},
      {EIO, Error::Kind::Unknown, IoErrorKind::Other, "Input/output error"},
      {ENOTTY, Error::Kind::Unknown, IoErrorKind::Other, "Inappropriate ioctl for device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const Error error = error_from_errno(c.err);
    EXPECT_EQ(error.kind, c.kind);
    // io is meaningful only for Kind::Io, so it is compared only there.
    if (c.kind == Error::Kind::Io) {
      EXPECT_EQ(error.io, c.io);
    }
    EXPECT_EQ(error.description, c.description);
  }
}

TEST(ToIoFailure, KeepsTheTextAndMapsTheCategory) {
  struct Case {
    const char* name;
    Error error;
    IoErrorKind expected;
  };
  // The non-Io cases set io to Other, so a result of NotFound or InvalidInput shows that the
  // category came from kind; only the Io case passes io through.
  const Case cases[] = {
      {"no device", {Error::Kind::NoDevice, IoErrorKind::Other, "gone"}, IoErrorKind::NotFound},
      {"invalid input",
       {Error::Kind::InvalidInput, IoErrorKind::Other, "gone"},
       IoErrorKind::InvalidInput},
      {"unknown", {Error::Kind::Unknown, IoErrorKind::Other, "gone"}, IoErrorKind::Other},
      {"io",
       {Error::Kind::Io, IoErrorKind::PermissionDenied, "gone"},
       IoErrorKind::PermissionDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IoFailure failure = to_io_failure(c.error);
    EXPECT_EQ(failure.kind, c.expected);
    EXPECT_EQ(failure.description, "gone");
  }
}

TEST(SerialPortOpen, FailsOnPathsThatAreNotSerialPorts) {
  struct Case {
    std::string path;
    Error::Kind kind;
    const char* description;
  };
  // /dev/null opens but is no terminal, so a terminal ioctl fails with ENOTTY, which maps to
  // Unknown. The last path is built with an explicit length of 12 to keep the embedded NUL, which
  // open rejects before any system call.
  const Case cases[] = {
      {"/nonexistent/ttyUSB0", Error::Kind::Io, "No such file or directory"},
      {"/dev/null", Error::Kind::Unknown, "Inappropriate ioctl for device"},
      {std::string("/dev/null\0/x", 12), Error::Kind::InvalidInput,
       "device path contains a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto port = SerialPort::open(c.path, kShortTimeout);
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error().kind, c.kind);
    EXPECT_EQ(port.error().description, c.description);
  }
}

// An output queue whose length follows a fake clock that only pauses move.
class FakeOutputQueue final : public OutputQueue {
 public:
  // length maps the fake time in milliseconds to the queue length, so each case describes its line
  // as a function of time.
  explicit FakeOutputQueue(std::function<std::size_t(std::uint64_t now)> length)
      : length_(std::move(length)) {}

  // Once fail_with was called, every measurement fails, whatever length would say.
  Result<std::size_t, IoFailure> queued() override {
    if (failure_) return unexpected(*failure_);
    return length_(now_);
  }
  // Only pauses move the clock. Time therefore advances exactly by what wait_until_transmitted
  // asks for, which is min(1, timeout - waited) per step.
  void pause(std::uint64_t millis) override { now_ += millis; }
  std::uint64_t now_millis() override { return now_; }

  std::uint64_t now() const { return now_; }
  void fail_with(IoFailure failure) { failure_ = std::move(failure); }

 private:
  std::function<std::size_t(std::uint64_t)> length_;
  std::optional<IoFailure> failure_;
  std::uint64_t now_ = 0;
};

TEST(WaitUntilTransmitted, GivesUpOnlyWhenTheQueueStopsShrinkingForATimeout) {
  struct Case {
    const char* name;
    std::function<std::size_t(std::uint64_t)> length;
    std::uint64_t timeout;
    std::optional<std::uint64_t> stalled_at;  // set: must time out this long after it
  };
  // With "stops moving half way", the length is 6 at t=99 and 5 from t=100, so the last shrink is
  // seen at 100 and the wait must end at 150 or 151. The slow line drops a byte every 40 ms, less
  // than the 50 ms timeout, so it is waited for until it empties at t=400. A zero timeout fails at
  // once: waited 0 >= 0.
  const Case cases[] = {
      {"already empty", [](std::uint64_t) { return 0; }, 50, std::nullopt},
      {"empties within the timeout", [](std::uint64_t t) { return t < 30 ? 10 : 0; }, 50,
       std::nullopt},
      {"a slow line that keeps moving", [](std::uint64_t t) { return t < 400 ? 10 - t / 40 : 0; },
       50, std::nullopt},
      {"never moves (CTS held low)", [](std::uint64_t) { return 10; }, 50, 0},
      {"stops moving half way", [](std::uint64_t t) { return t < 100 ? 10 - t / 20 : 5; }, 50,
       100},
      {"a zero timeout and output left", [](std::uint64_t) { return 1; }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOutputQueue queue(c.length);
    auto drained = wait_until_transmitted(queue, c.timeout);
    if (!c.stalled_at) {
      EXPECT_TRUE(drained) << drained.error().description;
      // The loop ends successfully only when queued() returned 0, so the length at the final fake
      // time must be 0.
      EXPECT_EQ(c.length(queue.now()), 0U);
      continue;
    }
    ASSERT_FALSE(drained);
    EXPECT_EQ(drained.error().kind, IoErrorKind::TimedOut);
    EXPECT_EQ(drained.error().description, "Operation timed out");
    // With a stall at 0 and a 50 ms timeout, pauses of 1 ms reach t=50, where waited >= 50 fails;
    // the extra millisecond in the upper bound leaves room for the last pause.
    EXPECT_GE(queue.now(), *c.stalled_at + c.timeout) << "gave up too early";
    EXPECT_LE(queue.now(), *c.stalled_at + c.timeout + 1) << "waited past its bound";
  }
}

TEST(WaitUntilTransmitted, AQueueThatCannotBeMeasuredFailsAsItSays) {
  // The length never shrinks, but the first queued() call already fails, so the failure comes back
  // before any waiting, with its kind and text unchanged.
  FakeOutputQueue queue([](std::uint64_t) { return 10; });
  queue.fail_with(IoFailure{IoErrorKind::Other, "flush failed"});
  auto drained = wait_until_transmitted(queue, 50);
  ASSERT_FALSE(drained);
  EXPECT_EQ(drained.error().kind, IoErrorKind::Other);
  EXPECT_EQ(drained.error().description, "flush failed");
}

class SerialPortOnPty : public ::testing::Test {
 protected:
  // Asserting in SetUp skips the test body when the pty could not be made, so every test starts
  // with a working device.
  void SetUp() override { ASSERT_TRUE(device_.ok()) << device_.error(); }

  // On failure this records the error and returns nullopt, so callers stop at ASSERT_TRUE(port).
  // The port is moved out, because SerialPort cannot be copied.
  std::optional<SerialPort> open_port(Duration timeout = kShortTimeout) {
    auto port = SerialPort::open(device_.slave_path(), timeout);
    if (!port) {
      ADD_FAILURE() << port.error().description;
      return std::nullopt;
    }
    return std::move(*port);
  }

  PtyDevice device_;
};

TEST_F(SerialPortOnPty, AppliesRawEightBitsWithHardwareFlowControl) {
  // Start from a cooked line at 9600 baud, as a terminal would leave it.
  {
    // The slave is opened directly and closed again before open_port, so this descriptor holds no
    // lock when SerialPort::open runs.
    const int fd = ::open(device_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(fd, &cooked), 0);
    cooked.c_iflag |= ICRNL | IXON | IXOFF | ISTRIP;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    // Seven bits, parity, two stop bits and no CRTSCTS make every flag that link_settings must
    // change start out wrong.
    cooked.c_cflag = (cooked.c_cflag & ~(CSIZE | CRTSCTS)) | CS7 | PARENB | CSTOPB;
    ::cfsetispeed(&cooked, B9600);
    ::cfsetospeed(&cooked, B9600);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &cooked), 0);
    ::close(fd);
  }
  auto port = open_port();
  ASSERT_TRUE(port);
  termios t{};
  ASSERT_EQ(::tcgetattr(port->fd(), &t), 0);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | IXANY | INPCK), 0U);
  EXPECT_NE(t.c_iflag & IGNPAR, 0U);
  EXPECT_EQ(t.c_oflag & OPOST, 0U);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0U);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0U);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL | CRTSCTS),
            static_cast<tcflag_t>(CREAD | CLOCAL | CRTSCTS));
  // link_settings leaves the speed bits alone, so the 9600 set above must survive opening.
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600)) << "opening leaves the speed alone";

  ASSERT_TRUE(port->set_baud_rate(115200));
  ASSERT_EQ(::tcgetattr(port->fd(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B115200));
  // 12345 is not in baud_constant's table, so it is InvalidInput.
  EXPECT_FALSE(port->set_baud_rate(12345));
}

TEST_F(SerialPortOnPty, DtrOnALineWithoutModemControlIsNotAFailure) {
  auto port = open_port();
  ASSERT_TRUE(port);
  auto dtr = port->assert_dtr();
  // assert_dtr counts ENOTTY or EINVAL from the modem-line ioctl as success, so this must pass on
  // a pty.
  EXPECT_TRUE(dtr) << dtr.error().description;
}

TEST_F(SerialPortOnPty, ReadsWhatTheDeviceWrote) {
  auto port = open_port(kLongTimeout);
  ASSERT_TRUE(port);
  device_.write("0102\r\n");
  std::string got;
  std::array<std::uint8_t, 64> buffer{};
  // A read returns at least one byte but may return fewer than were sent, so bytes are gathered
  // until all six have arrived.
  while (got.size() < 6) {
    auto count = port->read(buffer);
    ASSERT_TRUE(count) << count.error().description;
    ASSERT_GT(*count, 0U);
    got.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
  }
  EXPECT_EQ(got, "0102\r\n");

  const std::string line = "010000\r\n";
  auto written = port->write({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  ASSERT_TRUE(written) << written.error().description;
  EXPECT_EQ(*written, line.size());
  // The device reads the line only after drain has seen the port's output queue empty.
  EXPECT_TRUE(port->drain());
  EXPECT_EQ(device_.read_line(), line);
}

TEST_F(SerialPortOnPty, ReadGivesUpAfterTheTimeout) {
  auto port = open_port(kShortTimeout);
  ASSERT_TRUE(port);
  std::array<std::uint8_t, 16> buffer{};
  const auto start = std::chrono::steady_clock::now();
  auto count = port->read(buffer);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind, IoErrorKind::TimedOut);
  EXPECT_EQ(count.error().description, "Operation timed out");
  // Only a lower bound is checked; the wait may overrun on a loaded machine.
  EXPECT_GE(waited, 50ms) << "gave up before the timeout";
}

// Writes to a device that is not reading until a write fails; returns that
// failure (none when the line never filled up) and how many bytes went out.
std::pair<std::optional<IoFailure>, std::size_t> write_until_full(SerialPort& port) {
  const std::string chunk(4096, 'a');
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                            chunk.size()};
  std::size_t total = 0;
  // 10,000 chunks of 4096 bytes bound the loop when the line never fills; the caller then finds no
  // failure.
  for (int i = 0; i < 10'000; ++i) {
    auto written = port.write(bytes);
    // The failure comes back with the total of bytes accepted before it.
    if (!written) return {written.error(), total};
    total += *written;
  }
  return {std::nullopt, total};
}

TEST_F(SerialPortOnPty, WriteGivesUpWhenTheLineStaysFull) {
  // The device stops taking input, so written bytes pile up until write's wait for POLLOUT times
  // out.
  device_.set_reading(false);
  auto port = open_port(kShortTimeout);
  ASSERT_TRUE(port);
  const auto [written, total] = write_until_full(*port);
  ASSERT_TRUE(written) << "the line never filled up";
  EXPECT_EQ(written->kind, IoErrorKind::TimedOut);
  EXPECT_EQ(written->description, "Operation timed out");
}

// Input the device sent before the call is gone; what it sends afterwards is read.
TEST_F(SerialPortOnPty, DiscardingInputDropsOnlyWhatAlreadyArrived) {
  auto port = open_port(kLongTimeout);
  ASSERT_TRUE(port);
  device_.write("stale\r\n");
  ASSERT_TRUE(device_.wait_written());
  // TIOCINQ counts the bytes waiting to be read. Up to 500 tries 1 ms apart wait for all seven
  // bytes of "stale\r\n", so the discard has something to drop.
  int waiting = 0;
  for (int i = 0; i < 500 && waiting < 7; ++i) {
    ASSERT_EQ(::ioctl(port->fd(), TIOCINQ, &waiting), 0);
    if (waiting < 7) std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(waiting, 7) << "the stale line never arrived";
  auto discarded = port->discard_input();
  ASSERT_TRUE(discarded) << discarded.error().description;

  // After the discard, only "fresh\n" may be read; any leftover of the stale line would show up in
  // got.
  device_.write("fresh\n");
  std::string got;
  std::array<std::uint8_t, 64> buffer{};
  while (got.find('\n') == std::string::npos) {
    auto count = port->read(buffer);
    ASSERT_TRUE(count) << count.error().description;
    ASSERT_GT(*count, 0U);
    got.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
  }
  EXPECT_EQ(got, "fresh\n");
}

// Output that a device which stopped reading has not taken yet never reaches it.
TEST_F(SerialPortOnPty, DiscardingOutputDropsWhatWasNotTransmitted) {
  device_.set_reading(false);
  auto port = open_port(kShortTimeout);
  ASSERT_TRUE(port);
  const auto [written, total] = write_until_full(*port);
  ASSERT_TRUE(written) << "the line never filled up";
  // This drops what the port wrote but the device never took; the write that timed out left the
  // queue full.
  auto discarded = port->discard_output();
  ASSERT_TRUE(discarded) << discarded.error().description;

  const std::string end = "end\n";
  ASSERT_TRUE(port->write({reinterpret_cast<const std::uint8_t*>(end.data()), end.size()}));
  // The first read_line waits with its default bound and the later ones with 100 ms, until nothing
  // more comes, so everything that got through is collected.
  device_.set_reading(true);
  std::string received;
  for (auto part = device_.read_line(); part; part = device_.read_line(100ms)) received += *part;
  ASSERT_GE(received.size(), end.size());
  // "end\n" was written after the discard, so it must be the last thing received.
  EXPECT_EQ(received.substr(received.size() - end.size()), end);
  // Had nothing been dropped, the device would have received all total bytes plus "end\n".
  EXPECT_LT(received.size(), total + end.size()) << "nothing written was dropped";
}

TEST_F(SerialPortOnPty, AHungUpDeviceIsABrokenPipe) {
  auto port = open_port(kLongTimeout);
  ASSERT_TRUE(port);
  // After the hang-up, each call must report BrokenPipe. Read gets it from poll or from a read of
  // zero bytes, write from poll, and the discards from the poll check after TCFLSH fails.
  device_.hang_up();
  std::array<std::uint8_t, 16> buffer{};
  auto count = port->read(buffer);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind, IoErrorKind::BrokenPipe);
  EXPECT_EQ(count.error().description, "Broken pipe");
  auto written = port->write(buffer);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, IoErrorKind::BrokenPipe);
  for (auto discarded : {port->discard_input(), port->discard_output()}) {
    ASSERT_FALSE(discarded);
    EXPECT_EQ(discarded.error().kind, IoErrorKind::BrokenPipe);
    EXPECT_EQ(discarded.error().description, "Broken pipe");
  }
}

// A timeout that does not fit poll's int milliseconds must still wait, not
// wrap around to an instant or a negative one.
TEST_F(SerialPortOnPty, TimeoutsBeyondPollsRangeStillWaitForData) {
  // 2^31 is one past the largest int, the low 32 bits of 2^32 are zero, and all ones is the
  // largest uint64; each must still wait for the byte that arrives 20 ms later.
  const std::uint64_t cases[] = {std::uint64_t{1} << 31, std::uint64_t{1} << 32, ~std::uint64_t{0}};
  for (const std::uint64_t millis : cases) {
    SCOPED_TRACE(millis);
    auto port = open_port(Duration::from_millis(millis));
    ASSERT_TRUE(port);
    // The port keeps the timeout as given, without clamping it.
    EXPECT_EQ(port->timeout_millis(), millis);
    // The byte comes only after read has started waiting; a timeout that became zero would fail
    // with TimedOut instead.
    std::thread late_device([&] {
      std::this_thread::sleep_for(20ms);
      device_.write("x");
    });
    std::array<std::uint8_t, 16> buffer{};
    auto count = port->read(buffer);
    // Joining before the asserts keeps a failed assert from destroying a joinable thread, which
    // would call std::terminate.
    late_device.join();
    ASSERT_TRUE(count) << count.error().description;
    EXPECT_EQ(*count, 1U);
  }
}

// Root passes the exclusive flag, so another program may read the port too and
// take the input that woke a wait: the read must then wait again, within its
// timeout, not fail with WouldBlock.
TEST_F(SerialPortOnPty, InputTakenByAnotherReaderIsWaitedForAgain) {
  auto port = open_port(kLongTimeout);
  ASSERT_TRUE(port);
  // A second open of a port held under TIOCEXCL fails unless the caller is root; an invalid
  // descriptor skips the test.
  FileDescriptor thief(::open(device_.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!thief.valid()) GTEST_SKIP() << "only root can open a port held exclusively";
  // The thief waits in a blocking read, so it races the port for every byte,
  // until it has taken its fill; then the port must get what comes next.
  constexpr int kStolen = 200;
  std::atomic<bool> done{false};
  std::atomic<bool> thief_gone{false};
  std::thread stealer([&] {
    std::array<std::uint8_t, 1> byte{};
    // Each blocking read takes one byte; the thief stops after kStolen bytes or when a read fails.
    for (int stolen = 0; stolen < kStolen && ::read(thief.get(), byte.data(), 1) > 0; ++stolen) {
    }
    thief_gone = true;
  });
  std::thread device([&] {
    // The device keeps writing until the port's reads are done and the thief has its fill, so a
    // thief blocked in read is always woken and the joins return.
    while (!done || !thief_gone) {
      device_.write("x");
      std::this_thread::sleep_for(100us);
    }
  });
  std::array<std::uint8_t, 1> buffer{};
  // Twenty one-byte reads, each racing the thief; a read woken for a byte the thief then took must
  // wait again instead of failing.
  for (int i = 0; i < 20; ++i) {
    auto count = port->read(buffer);
    EXPECT_TRUE(count) << count.error().description;
    if (!count) break;
  }
  done = true;
  stealer.join();
  device.join();
}

// Global because a captureless lambda used as a signal handler cannot capture; atomic because the
// handler and the test both touch it.
std::atomic<int> interruptions{0};

TEST_F(SerialPortOnPty, SignalsDoNotInterruptAWait) {
  auto port = open_port(kLongTimeout);
  ASSERT_TRUE(port);
  struct sigaction action {};
  action.sa_handler = [](int) { interruptions.fetch_add(1); };
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: poll and read see EINTR
  struct sigaction previous {};
  // The old SIGUSR1 action is kept so it can be put back once the read is over.
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  // pthread_kill aims the signal at this thread, the one waiting in the read, rather than any
  // thread of the process.
  const pthread_t reader = ::pthread_self();
  interruptions = 0;
  std::thread interrupter([&] {
    // Five signals 10 ms apart, then the byte: the read is interrupted several times and must keep
    // waiting within its 5 s timeout.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(10ms);
      ::pthread_kill(reader, SIGUSR1);
    }
    device_.write("x");
  });
  std::array<std::uint8_t, 16> buffer{};
  auto count = port->read(buffer);
  // The interrupter is joined before the handler is restored, so no SIGUSR1 arrives after that.
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  ASSERT_TRUE(count) << count.error().description;
  EXPECT_EQ(*count, 1U);
  EXPECT_GT(interruptions.load(), 0);  // signals pending at once may merge
}

}  // namespace
}  // namespace vantor::serial
