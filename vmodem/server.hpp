// The virtual modem's main loop: carries bytes between the port and the
// device, delays answers, sends periodic events, and stops on a signal or when
// the device hangs up. It waits in poll() between things to do, never spinning.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "device.hpp"
#include "port.hpp"
#include "result.hpp"

namespace vantor::vmodem {

struct ServeSettings {
  std::uint32_t latency_ms = 0;                    // delay before every answer
  std::optional<std::uint32_t> event_interval_ms;  // period of unsolicited events
  std::chrono::steady_clock::time_point started;   // uptime counts from here
};

enum class ServeEnd {
  Signal,  // a stop signal arrived on `signal_fd`
  HangUp,  // the device hangs up; the caller closes the port
};

// Serves `port` until one of the ends above, or fails with a text naming the
// system call that failed. `signal_fd` is a signalfd for the stop signals.
// When the device hangs up, serve() returns 200 ms after the command that it
// will not answer (or after the latency, if longer): by then the tool has
// finished sending that command and waits for its answer in vain.
// When the tool that sent the commands closes the port, whatever it left
// unread, or was still due to it, is dropped, so that an answer a tool gave up
// waiting for does not pass for the answer to the next tool's command; others
// opening and closing the port meanwhile (a run refused because the port is
// taken) change nothing. An event falls due only while
// nothing else waits to be written; otherwise it is skipped, so that a port
// nobody reads does not fill memory.
Result<ServeEnd, std::string> serve(Port& port, Device& device, int signal_fd,
                                    const ServeSettings& settings);

}  // namespace vantor::vmodem
