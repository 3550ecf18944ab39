/*
 * Lets the tool's waits on a descriptor be ended at once by SIGINT, SIGTERM or SIGHUP.
 * catch_stop_signals opens a non-blocking, close-on-exec pipe, then installs on_stop_signal, which
 * records the first signal in caught_signal and writes a byte to the pipe. until_ready polls the
 * caller's descriptor together with the pipe's read end, checking caught_signal before and after
 * each poll. end_by_stop_signal later ends the process by the recorded signal. Without
 * catch_stop_signals the read end stays -1, which poll skips, so waits still end on readiness or
 * deadline.
 */
#include "signal_wait.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

#include "descriptor.hpp"

namespace vantor::signal_wait {
namespace {

constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

// Written only by the handler. It stays 0 until a signal arrives, then keeps the first signal
// caught.
volatile std::sig_atomic_t caught_signal = 0;
// The pipe that wakes waits; both ends non-blocking, -1 until set up.
int wake_read = -1;
int wake_write = -1;

extern "C" void on_stop_signal(int signal) {
  // The write below can change errno, and the interrupted code may be about to read errno.
  const int saved_errno = errno;
  // The handler's mask blocks the other stop signals while it runs, so this check and store cannot
  // interleave with a second handler.
  if (caught_signal == 0) caught_signal = signal;
  // A full pipe is already readable: a failed write changes nothing.
  const char byte = 0;
  (void)!::write(wake_write, &byte, 1);
  errno = saved_errno;
}

Result<void, int> open_wake_pipe() {
  std::array<int, 2> ends{-1, -1};
  // Close-on-exec keeps children from inheriting the ends. O_NONBLOCK keeps the handler's write
  // from ever blocking.
  if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) return unexpected(errno);
  const int read_end = above_standard_streams(ends[0]);
  const int write_end = above_standard_streams(ends[1]);
  if (read_end < 0 || write_end < 0) {
    const int err = errno;
    for (int fd : {read_end, write_end}) {
      if (fd >= 0) ::close(fd);
    }
    return unexpected(err);
  }
  // A moved end keeps O_NONBLOCK: duplicates share their status flags.
  wake_read = read_end;
  wake_write = write_end;
  return {};
}

bool ignored(int signal) {
  struct sigaction current {};
  // If the query fails, the signal counts as not ignored and is caught.
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

int poll_chunk(Clock::time_point deadline) {
  const auto current = now();
  if (deadline <= current) return 0;
  // Rounding up keeps poll from waking early. With 0.4 ms left, floor would give 0 and the loop
  // would spin; ceil gives 1. Deadlines beyond INT_MAX ms are waited in several chunks.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - current).count();
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left, INT_MAX));
}

}  // namespace

Result<void, int> catch_stop_signals() {
  // A second call finds the pipe open and installs nothing.
  if (wake_write >= 0) return {};
  // The pipe is opened before any handler is installed, so the handler's write has a descriptor.
  if (auto opened = open_wake_pipe(); !opened) return opened;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = 0;  // no SA_RESTART: a blocking call must return to look at the signal
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kStopSignals) {
    if (signal == SIGHUP && ignored(signal)) continue;
    if (::sigaction(signal, &action, nullptr) != 0) return unexpected(errno);
  }
  return {};
}

int stop_signal() { return caught_signal; }

void end_by_stop_signal() {
  const int signal = caught_signal;
  if (signal == 0) return;
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Not reached: the default action of every stop signal ends the process.
  std::_Exit(128 + signal);
}

Clock::time_point now() {
  timespec time{};
  // CLOCK_MONOTONIC cannot fail to be read.
  (void)::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &time);
  return Clock::time_point(std::chrono::seconds(time.tv_sec) +
                           std::chrono::nanoseconds(time.tv_nsec));
}

std::uint64_t now_millis() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count());
}

Clock::time_point deadline_after(std::uint64_t millis) {
  const auto current = now();
  const auto room =
      std::chrono::floor<std::chrono::milliseconds>(Clock::time_point::max() - current);
  if (millis >= static_cast<std::uint64_t>(room.count())) return Clock::time_point::max();
  return current + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(millis));
}

Result<Waited, int> until_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The wake byte is never read back, so after a signal the pipe stays readable and every later
    // wait ends here or right after its poll.
    if (caught_signal != 0) return Waited{WaitEnd::Stopped, 0};
    std::array<pollfd, 2> entries{{{fd, events, 0}, {wake_read, POLLIN, 0}}};
    const int ready = ::poll(entries.data(), entries.size(), poll_chunk(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return unexpected(errno);
    // The signal is checked before the descriptor's readiness, so Stopped wins when both happen in
    // one poll.
    if (caught_signal != 0) return Waited{WaitEnd::Stopped, 0};
    if (entries[0].revents != 0) return Waited{WaitEnd::Ready, entries[0].revents};
    // A poll that returned 0 only finished one chunk; the loop keeps going until the real
    // deadline.
    if (now() >= deadline) return Waited{WaitEnd::TimedOut, 0};
  }
}

}  // namespace vantor::signal_wait
