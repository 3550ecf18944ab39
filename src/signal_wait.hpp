// Waiting that a termination signal can end. Every wait of the tool for a port
// (or any descriptor) goes through `until_ready`, which ends when the
// descriptor is ready, when its deadline passes, or at once when SIGINT,
// SIGTERM or SIGHUP has arrived. The signals are caught by a minimal handler
// that records the first one and writes a byte to a pipe that every wait also
// polls, so a signal arriving at any moment ends the wait in progress, or the
// next one. A stopped run unwinds through its ordinary failure path (which
// releases the port) and then ends by the signal with `end_by_stop_signal`.
//
// Channels of every kind (serial, network) wait here, so that they stop alike.
#pragma once

#include <chrono>
#include <cstdint>

#include "result.hpp"

namespace vantor::signal_wait {

using Clock = std::chrono::steady_clock;

// The time on `Clock` (CLOCK_MONOTONIC), read with the system call. A run
// reads the clock a handful of times; the C library's faster reading through
// the vDSO first has to fault in the kernel's clock pages, which costs a short
// run more than all its readings by system call do.
Clock::time_point now();
// The same in whole milliseconds, for the drains' counts of time.
std::uint64_t now_millis();

// Catches SIGINT, SIGTERM and SIGHUP from now on, for the whole process; call
// once, from the program's entry point, before the port is opened. SIGINT and
// SIGTERM are caught even when the parent left them ignored (as a shell does
// for background jobs); SIGHUP is left alone when ignored (nohup). The
// handlers do not restart interrupted system calls: a blocking call fails with
// EINTR, and its caller looks at `stop_signal()`. Failure: the errno of the
// call that failed; the signals then keep their previous dispositions.
Result<void, int> catch_stop_signals();

// The first termination signal caught, or 0 when none has arrived (always 0
// without catch_stop_signals()).
int stop_signal();

// When a termination signal was caught, ends the process by it, with its
// default action, so that the parent sees the usual status; the caller must
// have released what it holds and printed all it will print. Returns only when
// no termination signal was caught.
void end_by_stop_signal();

// The moment `millis` milliseconds from now; the far future when that is
// beyond the clock's range (so any 64-bit millisecond count can be waited).
Clock::time_point deadline_after(std::uint64_t millis);

enum class WaitEnd {
  Ready,     // `fd` reported one of the events asked for, or an error or hang-up
  TimedOut,  // the deadline passed first
  Stopped,   // a termination signal arrived (before or during the wait)
};

struct Waited {
  WaitEnd end = WaitEnd::TimedOut;
  short revents = 0;  // poll's report for `fd` when Ready
};

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), `deadline` passes,
// or a termination signal arrives. Stopped takes precedence: once a signal was
// caught, every wait ends at once. EINTR is waited through, and a deadline
// beyond poll's range is waited in chunks. A negative `fd` waits for the
// deadline or a signal alone: a sleep that a signal cuts short. Failure: the
// errno of a failed poll (EINTR never).
Result<Waited, int> until_ready(int fd, short events, Clock::time_point deadline);

}  // namespace vantor::signal_wait
