// vantor-virtual-modem: plays the device side of vantor's protocol on a
// pseudo-terminal. Prints the port's path, serves until SIGINT or SIGTERM (or
// until it hangs up on purpose), cleans up and exits 0; exits 1 when it cannot
// set up or serve the port, 2 on a command-line problem.
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "device.hpp"
#include "options.hpp"
#include "port.hpp"
#include "server.hpp"

namespace vantor::vmodem {
namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgramName.data(), message.c_str());
  return 1;
}

// Routes the stop signals to a signalfd, so that they wake the poll loop.
// SIGINT and SIGTERM count even when the parent ignored them (as a shell does
// for background jobs); SIGHUP counts unless it is ignored (nohup). SIGPIPE is
// ignored: a closed standard output is an error to report, not a way to die.
Result<Fd, std::string> stop_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  struct sigaction hangup {};
  if (::sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) {
    sigaddset(&set, SIGHUP);
  }
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    return unexpected(posix_error("sigprocmask", errno));
  }
  Fd fd(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!fd.valid()) return unexpected(posix_error("signalfd", errno));
  return fd;
}

int run(const Options& options) {
  const auto started = std::chrono::steady_clock::now();
  auto signals = stop_signals();
  if (!signals) return fail(signals.error());
  auto port = Port::open();
  if (!port) return fail(port.error());
  std::optional<Link> link;
  if (options.link) {
    auto made = Link::create(port->path(), *options.link);
    if (!made) return fail(made.error());
    link.emplace(std::move(*made));
  }
  if (std::printf("%s\n", port->path().c_str()) < 0 || std::fflush(stdout) != 0) {
    return fail(posix_error("cannot write the port's path", errno));
  }
  Device device(options.device);
  const ServeSettings settings{options.latency_ms, options.event_interval_ms, started};
  auto end = serve(*port, device, signals->get(), settings);
  if (!end) return fail(end.error());
  if (*end == ServeEnd::HangUp) {
    port->hang_up();
    std::fprintf(stderr, "%s: hung up after %llu commands\n", kProgramName.data(),
                 static_cast<unsigned long long>(*options.device.hang_up_after));
  }
  return 0;
}

}  // namespace
}  // namespace vantor::vmodem

int main(int argc, char** argv) {
  using namespace vantor::vmodem;
  const std::vector<std::string> args(argv, argv + argc);
  // Help and messages are coloured by the same rule as the tool's.
  const auto terminal = vantor::CliTerminal::from_environment();
  const auto colour_on = [&](bool is_terminal) {
    return vantor::args::colour_applies(is_terminal, terminal.term, terminal.no_color);
  };
  auto parsed = parse_options(
      args, {colour_on(terminal.stdout_is_tty), colour_on(terminal.stderr_is_tty)});
  if (const auto* exit = std::get_if<OptionsExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->to_stderr ? stderr : stdout);
    return exit->status;
  }
  try {
    return run(std::get<Options>(parsed));
  } catch (const std::exception& e) {  // out of memory: still unwind, removing the link
    return fail(e.what());
  }
}
