// The built vantor binary against a scripted server on the loopback interface:
// what a terminal server can do that a real one will not show on demand (IAC
// bytes inside lines, refused options, another line speed, no answers at all,
// a connection closed in the middle of a line, a server that stays silent),
// and how connecting fails. Standard output, standard error and the exit
// status are compared byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "loopback_server.hpp"
#include "process.hpp"
#include "telnet.hpp"

namespace vantor {
namespace {

using namespace std::string_literals;
using testing::Finished;
using testing::LoopbackServer;
using testing::Process;

// The exact warning the tool writes to standard error when the line speed is not confirmed. It
// comes before any error line, as in the case that concatenates it with error_line.
constexpr char kBaudRateWarning[] =
    "Could not set baudrate. This is normal if talking to a virtual modem.\n";

// The request line the tool sends for "ping" and the line the server answers with. Requests are
// compared byte for byte, CR LF included.
const std::string kPing = "01040002000000\r\n";
const std::string kPong = "0102000000\r\n";

// Builds the exact line the tool prints on failure, newline included. For example,
// error_line("Command(InvalidState)", "Device returned invalid state error") gives Error: Error {
// kind: Command(InvalidState), description: "Device returned invalid state error" }.
std::string error_line(std::string_view kind, std::string_view description) {
  return "Error: Error { kind: " + std::string(kind) + ", description: \"" +
         std::string(description) + "\" }\n";
}

// The bytes the tool's telnet session sends first, taken from the same telnet::ClientSession
// class. The expectation therefore follows whatever that class produces.
std::string opening() {
  const Bytes bytes = telnet::ClientSession(115200).opening();
  return std::string(bytes.begin(), bytes.end());
}

// One line the tool sends (empty: none awaited) and the server's raw answer.
struct Exchange {
  std::string request;
  std::string answer;
};

// One scripted conversation and the output it must produce. Cases are aggregate-initialised by
// position, so the field order matters. replies has a default, so cases that owe nothing omit it.
struct Case {
  const char* name;
  const char* scheme;
  std::vector<std::string> args;  // after "-p URL"
  std::string greeting;           // sent by the server as soon as it accepts
  std::vector<Exchange> exchanges;
  // When true, check closes the connection after the last answer and skips the final checks on
  // what the tool sent. The tool may still be writing when the connection goes away.
  bool close_after = false;  // close the connection after the last answer
  int status;
  std::string out;
  std::string err;
  // Removed once from the bytes the server reads, wherever they turn up.
  std::string replies = "";  // telnet answers the tool owes the server
};

// Starts the server, launches the tool, accepts its connection and sends the greeting. For rfc2217
// it then reads the opening. It plays each exchange in order, optionally closes, and only then
// waits for the tool and compares its output and status.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  LoopbackServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> args{"-p", server.url(c.scheme)};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Process vantor(VANTOR_BINARY, args);
  // Accept can only succeed after the tool is launched, because the tool makes the connection. The
  // greeting follows at once, so it can reach the tool before or after the tool's opening.
  ASSERT_TRUE(server.accept());
  ASSERT_TRUE(server.send(c.greeting));
  if (std::string(c.scheme) == "rfc2217") {
    // value_or("<nothing>") turns a read that never saw the opening into a visible mismatch rather
    // than an exception.
    EXPECT_EQ(server.read_until(opening()).value_or("<nothing>"), opening());
  }
  // The answers to the greeting go out whenever the tool reads it: before or
  // after a request line, never inside one.
  std::string owed = c.replies;
  // Strips the first occurrence of the owed replies from sent and clears owed, so they are removed
  // at most once across all reads. If they are not found, sent is returned unchanged and owed
  // waits for a later read. For example, owed = kRefuseEcho and sent = kRefuseEcho + kPing gives
  // kPing.
  const auto without_owed = [&owed](std::string sent) {
    const std::size_t at = owed.empty() ? std::string::npos : sent.find(owed);
    if (at != std::string::npos) {
      sent.erase(at, owed.size());
      owed.clear();
    }
    return sent;
  };
  // An exchange with an empty request sends its answer without reading first. The "wait" cases
  // rely on this, because the tool sends no request.
  for (const Exchange& exchange : c.exchanges) {
    if (!exchange.request.empty()) {
      const auto request = server.read_until(exchange.request);
      EXPECT_EQ(without_owed(request.value_or("<nothing>")), exchange.request);
    }
    ASSERT_TRUE(server.send(exchange.answer));
  }
  // Closing before finish lets the tool meet the end of the stream partway through a line.
  if (c.close_after) server.close_connection();
  const Finished result = vantor.finish();
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, c.status);
  // Only for connections left open: after the owed replies are removed, nothing may remain unread.
  // The owed replies must also have appeared somewhere.
  if (!c.close_after) {
    EXPECT_EQ(without_owed(server.take_received()), "") << "the tool sent more than expected";
    EXPECT_EQ(owed, "") << "the tool did not answer the greeting";
  }
}

// Spliced into answers and greetings at arbitrary offsets, even between CR and LF. The expected
// output stays the same as without them.
const std::string kIacNop = "\xff\xf1";
const std::string kModemState = "\xff\xfa\x2c\x6b\x30\xff\xf0";
const std::string kLineState = "\xff\xfa\x2c\x6a\x60\xff\xf0";
// What ser2net sends on accepting a connection, and its acknowledgements of
// the settings (all but DTR, which a port without modem-control lines never
// acknowledges).
const std::string kServerGreeting =
    "\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfe\x01\xff\xfd\x00\xff\xfb\x00\xff\xfd\x2c"s;
const std::string kAcknowledgements =
    "\xff\xfa\x2c\x65\x00\x01\xc2\x00\xff\xf0\xff\xfa\x2c\x66\x08\xff\xf0"
    "\xff\xfa\x2c\x67\x01\xff\xf0\xff\xfa\x2c\x68\x01\xff\xf0\xff\xfa\x2c\x69\x03\xff\xf0"s;
const std::string kRefuseEverything =
    "\xff\xfc\x00\xff\xfe\x00\xff\xfc\x03\xff\xfe\x03\xff\xfe\x2c"s;
const std::string kSpeed9600 = "\xff\xfa\x2c\x65\x00\x00\x25\x80\xff\xf0"s;
const std::string kRefuseEcho = "\xff\xfe\x01";

// Over rfc2217 every case prints as if the telnet bytes were absent, and a doubled 0xFF byte
// reaches the reader as data. Over socket the same bytes stay in the line and fail as invalid
// UTF-8.
TEST(NetworkEndToEnd, TelnetNeverReachesTheLineReader) {
  const Case cases[] = {
      {"a terminal server's greeting and acknowledgements",
       "rfc2217",
       {"ping"},
       kServerGreeting,
       {{kPing, kAcknowledgements + kPong}},
       false,
       0,
       "Pong\n",
       "",
       kRefuseEcho},
      {"commands and notifications inside a response line",
       "rfc2217",
       {"ping"},
       "",
       {{kPing,
         "01" + kIacNop + "02" + kModemState + "0000" + kLineState + "00\r" + kIacNop + "\n"}},
       false,
       0,
       "Pong\n",
       ""},
      {"an event split by a notification, then a response",
       "rfc2217",
       {"--debug", "command", "get-info"},
       "",
       {{"0104000a000000\r\n", "02" + kModemState + "0000\r\n010a00000005000000e8030000\r\n"}},
       false,
       0,
       "Request\n  Command Id Request \n> 0A000000           \n  GetInfo    0 bytes \n\n"
       "Response\n  Error Code Response         \n< 0000       05000000E8030000 \n"
       "  Ok(())     8 bytes          \n\nResponse: 05000000e8030000\n",
       ""},
      {"a doubled IAC is the data byte 0xFF, which is not UTF-8",
       "rfc2217",
       {"ping"},
       "",
       {{kPing, "01\xff\xff\r\n"}},
       false,
       1,
       "",
       error_line("Command(Transport(IoError(InvalidData)))",
                  "stream did not contain valid UTF-8")},
      {"a raw socket hands telnet bytes on as data",
       "socket",
       {"ping"},
       "",
       {{kPing, "01" + kIacNop + "02000000\r\n"}},
       false,
       1,
       "",
       error_line("Command(Transport(IoError(InvalidData)))",
                  "stream did not contain valid UTF-8")},
      {"an event awaited through notifications",
       "rfc2217",
       {"wait", "-t", "5000"},
       kModemState,
       {{"", kLineState + "020000" + kIacNop + "\r\n"}},
       false,
       0,
       "",
       ""},
  };
  // Each case gets a fresh server and a fresh process through check.
  for (const Case& c : cases) check(c);
}

// A refused or differing speed only adds kBaudRateWarning; the run still succeeds unless the
// device answers with an error. A server that sends no telnet at all draws no warning.
TEST(NetworkEndToEnd, ServersThatRefuseOrIgnoreTheSettings) {
  const Case cases[] = {
      {"every option refused: the speed was not set; CR NUL from a server not in binary",
       "rfc2217",
       {"ping"},
       kRefuseEverything,
       {{kPing, "0102\r"s + '\0' + "000000\r\n"}},
       false,
       0,
       "Pong\n",
       kBaudRateWarning},
      {"another speed answered",
       "rfc2217",
       {"get-info"},
       kServerGreeting,
       {{"0104000a000000\r\n", kSpeed9600 + "010a00000005000000e8030000\r\n"}},
       false,
       0,
       "Info: Firmware Version: 5; Uptime: 1000 ms\n",
       kBaudRateWarning,
       kRefuseEcho},
      {"another speed answered, and a device error",
       "rfc2217",
       {"get-info"},
       "",
       {{"0104000a000000\r\n", kSpeed9600 + "0102000400\r\n"}},
       false,
       1,
       "",
       kBaudRateWarning +
           error_line("Command(InvalidState)", "Device returned invalid state error")},
      {"nothing acknowledged, nothing negotiated",
       "rfc2217",
       {"identify"},
       "",
       {{"0104000c000000\r\n", kPong}},
       false,
       0,
       "Identification\n",
       ""},
  };
  for (const Case& c : cases) check(c);
}

// A connection closed before a full line ends in BrokenPipe, and silence ends in TimeoutError. An
// answer made only of telnet bytes counts as silence.
TEST(NetworkEndToEnd, ServersThatGoAwayOrStaySilent) {
  const std::string timed_out =
      error_line("Command(Transport(TimeoutError))", "Operation timed out");
  const std::string broken_pipe =
      error_line("Command(Transport(IoError(BrokenPipe)))", "Broken pipe");
  const Case cases[] = {
      {"closed in the middle of a response line",
       "rfc2217",
       {"ping"},
       kServerGreeting,
       {{kPing, "01020"}},
       true,
       1,
       "",
       broken_pipe,
       kRefuseEcho},
      {"closed in the middle of a response line, raw",
       "socket",
       {"ping"},
       "",
       {{kPing, "01020"}},
       true,
       1,
       "",
       broken_pipe},
      {"closed before the answer",
       "socket",
       {"get-identity"},
       "",
       {{"01040003000000\r\n", ""}},
       true,
       1,
       "",
       broken_pipe},
      {"silent", "rfc2217", {"ping"}, "", {{kPing, ""}}, false, 1, "", timed_out},
      {"silent, raw", "socket", {"ping"}, "", {{kPing, ""}}, false, 1, "", timed_out},
      {"silent while an event is awaited",
       "rfc2217",
       {"wait", "-t", "300"},
       "",
       {},
       false,
       1,
       "",
       timed_out},
      {"only telnet, never a line",
       "rfc2217",
       {"ping"},
       kServerGreeting,
       {{kPing, kAcknowledgements + kModemState + kIacNop}},
       false,
       1,
       "",
       timed_out,
       kRefuseEcho},
  };
  for (const Case& c : cases) check(c);
}

// unused_loopback_port yields a port with nothing listening, so connecting is refused. Malformed
// URLs fail with kind Unknown before any connection is attempted.
TEST(NetworkEndToEnd, PortsThatCannotBeReachedFailBeforeAnythingIsSent) {
  const std::string refused = "127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  struct Refusal {
    std::string port;
    std::string err;
  };
  const Refusal cases[] = {
      {"rfc2217://" + refused, error_line("NoDeviceError", "Connection refused")},
      {"socket://" + refused, error_line("NoDeviceError", "Connection refused")},
      {"rfc2217://127.0.0.1",
       error_line("Unknown",
                  "invalid network port rfc2217://127.0.0.1: no port number after the host "
                  "(expected rfc2217://HOST:PORT)")},
      {"socket://[::1]:70000",
       error_line("Unknown",
                  "invalid network port socket://[::1]:70000: port 70000 is out of range (1 to "
                  "65535) (expected socket://HOST:PORT)")},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.port);
    const Finished result = testing::run(VANTOR_BINARY, {"-p", c.port, "ping"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
  }
  // The resolver's description can vary, so only the prefix is checked; rfind(prefix, 0) == 0 is a
  // starts-with test.
  const Finished unknown =
      testing::run(VANTOR_BINARY, {"-p", "socket://no-such-host.invalid:4000", "ping"});
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err.rfind("Error: Error { kind: NoDeviceError, description: \"", 0), 0U)
      << unknown.err;
  EXPECT_EQ(unknown.status, 1);
}

// Connects to the server until its queue of connections is full, so that a
// further connection request goes unanswered, as to a host that drops them.
std::vector<serial::FileDescriptor> fill_queue(const LoopbackServer& server) {
  // Opens at most 64 non-blocking connections and waits up to 300 ms for each to become writable.
  // It stops at the first that does not, and keeps that socket too so its attempt stays pending.
  // The caller must hold the returned descriptors for as long as the queue must stay full.
  std::vector<serial::FileDescriptor> queued;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 64; ++i) {
    serial::FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    (void)::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd entry{fd.get(), POLLOUT, 0};
    const bool connected = ::poll(&entry, 1, 300) == 1;
    queued.push_back(std::move(fd));
    if (!connected) break;
  }
  return queued;
}

// In each case the tool is waiting when SIGTERM arrives, and it must die by that signal within 3
// seconds with empty standard error. Standard output holds only what was printed before the wait,
// such as the debug trace of the request.
TEST(NetworkEndToEnd, AStopSignalEndsEveryWaitAtOnce) {
  struct Stop {
    const char* name;
    const char* scheme;
    std::vector<std::string> args;
    bool unanswered_connect;  // the server's queue is full: connecting hangs
    std::string out;
  };
  const Stop cases[] = {
      {"connecting", "rfc2217", {"ping"}, true, ""},
      {"awaiting an event", "rfc2217", {"wait", "-t", "60000"}, false, ""},
      {"awaiting an event, raw", "socket", {"wait", "-t", "60000"}, false, ""},
      {"awaiting an answer, traced",
       "rfc2217",
       {"--debug", "ping"},
       false,
       "Request\n  Command Id Request \n> 02000000           \n  Ping       0 bytes \n\n"},
  };
  for (const Stop& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    // The queue is filled before the tool is launched, so the tool's own connection attempt is the
    // one left unanswered.
    const auto queued =
        c.unanswered_connect ? fill_queue(server) : std::vector<serial::FileDescriptor>();
    std::vector<std::string> args{"-p", server.url(c.scheme)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process vantor(VANTOR_BINARY, args, {"NO_COLOR=1"});
    // With a full queue the tool's connection is never accepted, so server.accept() would not
    // return.
    if (!c.unanswered_connect) {
      ASSERT_TRUE(server.accept());
    }
    // Waiting until the tool polls ensures the signal lands inside the wait under test, not during
    // start-up.
    ASSERT_TRUE(vantor.wait_until_polling());
    ASSERT_EQ(::kill(vantor.pid(), SIGTERM), 0);
    // Far below every bound the run was waiting out.
    const Finished result = vantor.finish(std::chrono::seconds(3));
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace vantor
