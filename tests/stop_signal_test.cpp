// The built vantor binary stopped by SIGINT, SIGTERM or SIGHUP while it waits
// for a scripted device on a pseudo-terminal: it ends at once by that signal,
// prints nothing more, and gives the port back, so that another user can open
// it while the device side still holds the pty open.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "process.hpp"
#include "pty_device.hpp"

namespace vantor {
namespace {

using testing::Finished;
using testing::Process;
using testing::PtyDevice;

std::string line(std::string_view hex) { return std::string(hex) + "\r\n"; }

struct Case {
  const char* name;
  std::vector<std::string> args;  // after "-p <port>"
  // The device's script up to the wait that the signal cuts short: each
  // request line it expects and the answer it writes.
  std::vector<std::pair<std::string, std::string>> script;
  int signal;
  std::string out;  // what was printed before the signal
};

TEST(StopSignal, EndsTheRunAtOnceByThatSignalAndFreesThePort) {
  const std::string request_trace =
      "Request\n"
      "  Command Id Request \n"
      "> 02000000           \n"
      "  Ping       0 bytes \n"
      "\n";
  const Case cases[] = {
      {"wait, SIGINT", {"wait", "-t", "60000"}, {}, SIGINT, ""},
      {"wait, SIGTERM", {"wait", "-t", "60000"}, {}, SIGTERM, ""},
      {"wait, SIGHUP", {"wait", "-t", "60000"}, {}, SIGHUP, ""},
      // The request exchange waits up to 30 s for the device's event.
      {"request awaiting its event",
       {"request", "--text", "hi"},
       {{line("01040005000000"), line("0102000000")}},
       SIGTERM,
       ""},
      {"ping awaiting its answer, traced",
       {"--debug", "ping"},
       {{line("01040002000000"), ""}},
       SIGINT,
       request_trace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyDevice device;
    ASSERT_TRUE(device.ok()) << device.error();
    std::vector<std::string> args{"-p", device.slave_path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process vantor(VANTOR_BINARY, args, {"NO_COLOR=1"});
    for (const auto& [request, answer] : c.script) {
      EXPECT_EQ(device.read_line().value_or("<nothing>"), request);
      device.write(answer);
    }
    ASSERT_TRUE(device.wait_written());
    ASSERT_TRUE(vantor.wait_until_polling());
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(vantor.pid(), c.signal), 0);
    // Far below every timeout the run was waiting out.
    Finished result = vantor.finish(std::chrono::seconds(5));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
    EXPECT_EQ(result.signal, c.signal) << "ended by " << strsignal(result.signal);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(device.take_received(), "");
    // The device side still holds the pty open: exclusive access must have
    // been given up by the run itself. (Only root can try as another user.)
    const int open_error = testing::open_error_as_nobody(device.slave_path());
    if (open_error >= 0) {
      EXPECT_EQ(open_error, 0) << std::strerror(open_error);
    }
  }
}

}  // namespace
}  // namespace vantor
