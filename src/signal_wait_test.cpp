#include "signal_wait.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace vantor::signal_wait {
namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine; a wait that runs out means a broken build.
constexpr auto kLong = 10s;

struct Pipe {
  Pipe() {
    std::array<int, 2> ends{-1, -1};
    EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
    read_end = ends[0];
    write_end = ends[1];
  }
  ~Pipe() {
    for (int fd : {read_end, write_end}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int read_end = -1;
  int write_end = -1;
};

TEST(UntilReady, EndsWhenReadyOrWhenTheDeadlinePasses) {
  Pipe pipe;
  auto empty = until_ready(pipe.read_end, POLLIN, deadline_after(20));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->end, WaitEnd::TimedOut);

  ASSERT_EQ(::write(pipe.write_end, "x", 1), 1);
  auto readable = until_ready(pipe.read_end, POLLIN, deadline_after(0));
  ASSERT_TRUE(readable);
  EXPECT_EQ(readable->end, WaitEnd::Ready);
  EXPECT_EQ(readable->revents, POLLIN);

  ::close(pipe.write_end);
  pipe.write_end = -1;
  ASSERT_EQ(::read(pipe.read_end, std::array<char, 1>{}.data(), 1), 1);
  auto hung_up = until_ready(pipe.read_end, POLLIN, deadline_after(kLong.count() * 1000));
  ASSERT_TRUE(hung_up);
  EXPECT_EQ(hung_up->end, WaitEnd::Ready);
  EXPECT_NE(hung_up->revents & POLLHUP, 0);
}

TEST(UntilReady, WithoutADescriptorSleepsUntilTheDeadline) {
  const auto start = Clock::now();
  auto slept = until_ready(-1, POLLIN, start + 30ms);
  ASSERT_TRUE(slept);
  EXPECT_EQ(slept->end, WaitEnd::TimedOut);
  EXPECT_GE(Clock::now() - start, 30ms);
}

// Deadlines are compared with readings of both: they must be the same clock.
TEST(Now, ReadsTheClockThatStdChronoReads) {
  const auto before = Clock::now();
  const auto read = signal_wait::now();
  const auto after = Clock::now();
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
}

TEST(DeadlineAfter, CountsFromNowAndSaturatesBeyondTheClock) {
  const auto before = Clock::now();
  const auto deadline = deadline_after(1500);
  EXPECT_GE(deadline - before, 1500ms);
  EXPECT_LT(deadline - before, 1500ms + kLong);
  for (std::uint64_t huge : {std::uint64_t{1} << 62, ~std::uint64_t{0}}) {
    EXPECT_EQ(deadline_after(huge), Clock::time_point::max()) << huge;
  }
}

// Waits until process `pid` is blocked in system call `call` (or `other`).
bool blocked_in(pid_t pid, long call, long other = -1) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = Clock::now() + kLong;
  while (Clock::now() < deadline) {
    long number = -2;
    if (std::ifstream(path) >> number && (number == call || number == other)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Reaps `child`, killing it first when it is still there after kLong.
int reap(pid_t child) {
  const auto deadline = Clock::now() + kLong;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the child outlived its signal";
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  return status;
}

// Exit statuses of the child below, each naming what went wrong.
enum ChildStatus { kNotStopped = 10, kLaterWaitNotStopped, kCallNotInterrupted, kSurvived };

// In a child process (the handlers are process-wide and a caught signal stays
// caught): catches the stop signals, waits for a long time on an empty pipe,
// checks that the signal ended the wait, that later waits and blocking calls
// end at once, then ends by the signal.
[[noreturn]] void stopped_child(int empty_fd) {
  if (!catch_stop_signals()) ::_exit(1);
  auto waited = until_ready(empty_fd, POLLIN, deadline_after(60'000));
  if (!waited || waited->end != WaitEnd::Stopped) ::_exit(kNotStopped);
  auto again = until_ready(empty_fd, POLLIN, deadline_after(60'000));
  if (!again || again->end != WaitEnd::Stopped) ::_exit(kLaterWaitNotStopped);
  end_by_stop_signal();
  ::_exit(kSurvived);
}

TEST(StopSignals, EndAWaitAtOnceAndTheProcessByTheSameSignal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Pipe pipe;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) stopped_child(pipe.read_end);
    EXPECT_TRUE(blocked_in(child, SYS_poll, SYS_ppoll));
    ASSERT_EQ(::kill(child, signal), 0);
    const int status = reap(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
  }
}

// A blocking call (a drain, say) must come back to look at the signal, not be
// restarted by the system.
TEST(StopSignals, InterruptBlockingCalls) {
  Pipe pipe;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!catch_stop_signals()) ::_exit(1);
    char byte = 0;
    const ssize_t count = ::read(pipe.read_end, &byte, 1);
    ::_exit(count < 0 && errno == EINTR && stop_signal() == SIGTERM ? 0 : kCallNotInterrupted);
  }
  EXPECT_TRUE(blocked_in(child, SYS_read));
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  const int status = reap(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StopSignals, AnIgnoredHangUpStaysIgnored) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);
    if (!catch_stop_signals()) ::_exit(1);
    ::raise(SIGHUP);
    ::_exit(stop_signal() == 0 ? 0 : kNotStopped);
  }
  const int status = reap(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vantor::signal_wait
