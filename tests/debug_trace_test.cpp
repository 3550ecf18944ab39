// The --debug trace as a user sees it: blocks in the order of the exchange,
// before the result line, coloured only under the environment rule, and never
// in the way of the exchange when standard output is closed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "process.hpp"
#include "pty_device.hpp"

namespace vantor {
namespace {

using testing::Finished;
using testing::Process;
using testing::PtyDevice;

// Every line exchanged with the device is hex digits ended by CR LF.
std::string line(std::string_view hex) { return std::string(hex) + "\r\n"; }

// The exact line the device must receive for ping, which debug_ping checks before it answers.
const std::string kPingRequest = line("01040002000000");
// The uncoloured trace of one ping: a Request block and a Response block, each followed by an
// empty line. The trailing spaces pad the columns and are compared byte for byte.
const std::string kPingBlocks =
    "Request\n"
    "  Command Id Request \n"
    "> 02000000           \n"
    "  Ping       0 bytes \n"
    "\n"
    "Response\n"
    "  Error Code Response \n"
    "< 0000                \n"
    "  Ok(())     0 bytes  \n"
    "\n";

const std::string kEsc = "\x1b";
const std::string kBold = kEsc + "[1m", kBlack = kEsc + "[30m", kReset = kEsc + "[0m";

std::string black(std::string_view text) { return kBlack + std::string(text) + kReset; }

// Only the Request block of the coloured trace. The colour tests compare just this many leading
// bytes, so the coloured Response block and the result line go unchecked. Each cell is wrapped in
// black and a reset, with bold between cells of the header row.
const std::string kColouredPingRequest =
    kBold + "Request" + kReset + "\n" + kBold + "  " + black("Command Id") + kBold + " " +
    black("Request") + kBold + " " + kReset + "\n" + black("> ") + black("02") + black("00") +
    black("00") + black("00") + "           \n" + "  " + black("Ping") + "       " +
    black("0 bytes") + " \n\n";

// Runs `vantor --debug ping` against a device that answers with success.
Finished debug_ping(const std::vector<std::string>& env, std::optional<int> stdout_fd = {}) {
  // EXPECT is used rather than ASSERT because a fatal assertion cannot leave a function that
  // returns a value. A failed device check is recorded, and the run still goes on.
  PtyDevice device;
  EXPECT_TRUE(device.ok()) << device.error();
  // When stdout_fd is given, it becomes the child's standard output. Otherwise the output is
  // collected in result.out.
  Process vantor(VANTOR_BINARY, {"-p", device.slave_path(), "--debug", "ping"}, env, stdout_fd);
  EXPECT_EQ(device.read_line().value_or("<nothing>"), kPingRequest);
  // The answer is written only once the request has arrived.
  device.write(line("0102000000"));
  return vantor.finish();
}

TEST(DebugTrace, BlocksPrecedeTheResultLine) {
  Finished result = debug_ping({});
  // The trace blocks and the result line share standard output, with the blocks first, and
  // standard error stays empty.
  EXPECT_EQ(result.out, kPingBlocks + "Pong\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST(DebugTrace, ColourFollowsTheEnvironmentOnAPipe) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool coloured;
  };
  // CLICOLOR_FORCE=1 colours even with NO_COLOR set. CLICOLOR=1 alone does not colour output that
  // is not a terminal, and a force value that is not valid UTF-8 counts as unset.
  const Case cases[] = {
      {"forced", {"CLICOLOR_FORCE=1"}, true},
      {"forced despite NO_COLOR", {"CLICOLOR_FORCE=1", "NO_COLOR="}, true},
      {"not a terminal", {"CLICOLOR=1"}, false},
      {"force value that is not Unicode counts as unset", {"CLICOLOR_FORCE=\xff"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finished result = debug_ping(c.env);
    // Compares the coloured Request block when colour is expected, and otherwise the whole plain
    // trace.
    EXPECT_EQ(result.out.substr(0, c.coloured ? kColouredPingRequest.size() : kPingBlocks.size()),
              c.coloured ? kColouredPingRequest : kPingBlocks);
    EXPECT_EQ(result.status, 0);
  }
}

// Standard output is a terminal: the slave of a second pseudo-terminal,
// made raw so that line feeds arrive unchanged.
TEST(DebugTrace, ColourFollowsTheEnvironmentOnATerminal) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool coloured;
  };
  // On a terminal, colour is on when nothing is set. An empty NO_COLOR or CLICOLOR=0 turns it off,
  // while CLICOLOR_FORCE=0 neither forces colour nor forbids it.
  const Case cases[] = {
      {"nothing set", {}, true},
      {"NO_COLOR empty", {"NO_COLOR="}, false},
      {"CLICOLOR=0", {"CLICOLOR=0"}, false},
      {"CLICOLOR_FORCE=0 falls through", {"CLICOLOR_FORCE=0"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    // The slave becomes the child's standard output, and the master is read only after the run has
    // ended.
    Finished result = debug_ping(c.env, slave);
    ::close(slave);
    std::string shown;
    char buffer[4096];
    // The test's own slave copy is closed first, so once the output is drained, read on the master
    // stops returning data instead of blocking.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    EXPECT_EQ(shown.substr(0, c.coloured ? kColouredPingRequest.size() : kPingBlocks.size()),
              c.coloured ? kColouredPingRequest : kPingBlocks);
    EXPECT_EQ(result.status, 0);
  }
}

TEST(DebugTrace, RequestExchangeIsTracedInOrder) {
  PtyDevice device;
  ASSERT_TRUE(device.ok()) << device.error();
  // -d takes the place of --debug. The device script below has five request and answer pairs.
  Process vantor(VANTOR_BINARY, {"-p", device.slave_path(), "-d", "request", "-t", "hi"});
  // The first two answers carry an event line after the response line, which is why Event blocks
  // follow those Responses.
  const std::pair<std::string, std::string> exchange[] = {
      {line("01040005000000"), line("0102000000") + line("020000")},
      {line("010600070000006869"), line("0102000000") + line("020000")},
      {line("01040001000000"), line("01060000000000000000")},
      {line("01040008000000"), line("01040000006869")},
      {line("01040006000000"), line("0102000000")},
  };
  for (const auto& [request, answer] : exchange) {
    EXPECT_EQ(device.read_line().value_or("<nothing>"), request);
    device.write(answer);
  }
  Finished result = vantor.finish();
  std::vector<std::string> titles;
  // Splits standard output into lines; a last part without a line feed is dropped.
  for (std::size_t start = 0; start < result.out.size();) {
    const std::size_t end = result.out.find('\n', start);
    if (end == std::string::npos) break;
    const std::string text = result.out.substr(start, end - start);
    // Block titles and the result line are kept. A Request block's Command Id header row pushes an
    // empty placeholder.
    if (text == "Request" || text == "Response" || text == "Event" ||
        text.rfind("  Command Id", 0) == 0 || text.rfind("Response: ", 0) == 0) {
      titles.push_back(text.rfind("  Command Id", 0) == 0 ? "" : text);
    }
    if (text.rfind("  RequestConnection", 0) == 0 || text.rfind("  SendRequest", 0) == 0 ||
        text.rfind("  ReadStatus", 0) == 0 || text.rfind("  GetResponse", 0) == 0 ||
        text.rfind("  CloseConnection", 0) == 0) {
      // The row that names the command fills that placeholder: "  SendRequest ..." gives
      // SendRequest, taken from column 2 up to the next space.
      titles.back() = text.substr(2, text.find(' ', 2) - 2);
    }
    start = end + 1;
  }
  // Response blocks have no Command Id row, so only the Request entries carry a command name. The
  // result line comes last, after every block.
  const std::vector<std::string> expected = {
      "Request",         "RequestConnection", "Response",    "Event",    "Request",
      "SendRequest",     "Response",          "Event",       "Request",  "ReadStatus",
      "Response",        "Request",           "GetResponse", "Response", "Request",
      "CloseConnection", "Response",          "Response: hi"};
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(result.status, 0);
}

TEST(DebugTrace, ClosedStandardOutputDoesNotAlterTheExchange) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);  // nobody will ever read what the tool prints
  PtyDevice device;
  ASSERT_TRUE(device.ok()) << device.error();
  // The child's standard output is the write end of a pipe whose read end is already closed, so
  // its writes there fail with a broken pipe. The test drops its own copy of the write end right
  // after the start.
  Process vantor(VANTOR_BINARY, {"-p", device.slave_path(), "-d", "command", "ping", "00"}, {},
                 pipe_fds[1]);
  ::close(pipe_fds[1]);
  // The device still receives the request.
  EXPECT_EQ(device.read_line().value_or("<nothing>"), line("0105000200000000"));
  device.write(line("0103000000ab"));
  Finished result = vantor.finish();
  EXPECT_EQ(result.err,
            "Error: Error { kind: IoError(BrokenPipe), description: \"Broken pipe\" }\n");
  EXPECT_EQ(result.status, 1);
  // Nothing beyond that one request reached the device once the output had failed.
  EXPECT_EQ(device.take_received(), "");
}

}  // namespace
}  // namespace vantor
