// vantor: drives a modem device attached through a serial port. One run parses
// the command line, opens the port, performs one device operation, prints its
// result line and exits 0; a failure prints "Error: " and the failure's debug
// form on standard error and exits 1; a command-line problem exits 2. SIGINT,
// SIGTERM or SIGHUP end the run at once: the port is released, nothing more
// is printed, and the process ends by that signal.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.hpp"
#include "dispatch.hpp"
#include "modem.hpp"
#include "output.hpp"
#include "signal_wait.hpp"
#include "transport.hpp"

namespace {

using namespace vantor;

// Ends a run that has printed all it prints and released the port. Every line
// went out with write(2) and no static object has a destructor, so the C
// library's exit handlers would find nothing to do; leaving at once spares a
// run this short the first touches of their code. Sanitizer builds leave the
// usual way, so that the leak check, which runs at exit, still runs.
[[noreturn]] void leave(int status) {
#ifdef VANTOR_SANITIZED
  std::exit(status);
#else
  std::_Exit(status);
#endif
}

int fail(const std::string& debug_form) {
  (void)write_all(STDERR_FILENO, "Error: " + debug_form + "\n");  // nothing more can be reported
  return 1;
}

// Whether an argument is long enough (16 KiB) for its copies to be worth
// keeping on the heap.
bool has_long_argument(int argc, char** argv) {
  constexpr std::size_t kLong = 16 * 1024;
  for (int i = 1; i < argc; ++i) {
    if (std::strlen(argv[i]) >= kLong) return true;
  }
  return false;
}

int run(const Cli& cli) {
  // A termination signal from here on ends any wait at once; the run then
  // unwinds as from any failure. Without the handlers the signals act as before.
  (void)signal_wait::catch_stop_signals();
  Result<std::string, std::string> outcome = std::string();
  {
    auto transport = transport::SerialTransport::open(cli.port);
    if (!transport) {
      outcome = unexpected(transport.error().debug());
    } else {
      Modem modem(CommandProtocol(std::move(*transport), cli.debug));
      outcome = dispatch(modem, cli.command);
      // The result is printed while the port is still open, then released.
      if (outcome && signal_wait::stop_signal() == 0) {
        if (auto written = write_all(STDOUT_FILENO, *outcome); !written) {
          outcome = unexpected(written.error());
        }
      }
    }
  }  // The modem, and with it the port, is released before a failure is reported.
  // A run stopped by a signal prints nothing more and ends by that signal.
  signal_wait::end_by_stop_signal();
  if (!outcome) return fail(outcome.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A payload text can fill one whole argument (128 KiB), and it is copied and
  // converted a few times on its way to the port. Such buffers come from the
  // heap, where a freed one is reused, rather than each from a fresh mapping:
  // touching new pages is a large part of a run this short. A run without a
  // long argument has no such buffers to send and skips this.
  if (has_long_argument(argc, argv)) {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
  }
  // A closed standard output shows up as a failed write, never as a signal.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // The copy of the arguments is freed once parsed, for the buffers that follow.
  auto parsed = parse_cli(std::vector<std::string>(argv, argv + argc));
  if (auto* exit = std::get_if<CliExit>(&parsed)) {
    if (exit->to_stderr) {
      // A message that cannot be written has nowhere to go.
      (void)write_all(STDERR_FILENO, exit->text);
      return exit->status;
    }
    // A help or version screen that cannot be written fails like a result line.
    if (auto written = write_all(STDOUT_FILENO, exit->text); !written) return fail(written.error());
    return exit->status;
  }
  const int status = run(std::get<Cli>(parsed));
  // A signal that came while the last line was printed still ends the run.
  signal_wait::end_by_stop_signal();
  leave(status);
}
