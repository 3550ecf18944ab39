// The built vantor binary against a scripted device on a pseudo-terminal: what a
// user sees, byte for byte, on standard output and standard error, and the exit
// status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "process.hpp"
#include "pty_device.hpp"

namespace vantor {
namespace {

using testing::Finished;
using testing::Process;
using testing::PtyDevice;

// One request the device expects, and what it writes back (raw bytes, usually
// whole lines). An empty `request` means: write `answer` before anything arrives.
struct Exchange {
  std::string request;
  std::string answer;
};

struct Case {
  const char* name;
  std::vector<std::string> args;  // after "-p <port>"
  std::vector<Exchange> device;
  int status;
  std::string out;
  std::string err;
  bool hang_up = false;  // unplug the device after the last exchange
};

std::string line(std::string_view hex) { return std::string(hex) + "\r\n"; }

std::string timed_out() {
  return "Error: Error { kind: Command(Transport(TimeoutError)), description: \"Operation timed "
         "out\" }\n";
}

std::string device_error(std::string_view kind, std::string_view text) {
  return "Error: Error { kind: Command(" + std::string(kind) + "), description: \"" +
         std::string(text) + "\" }\n";
}

// Runs vantor against the scripted device; checks every request line on the way.
Finished run_against(PtyDevice& device, const std::vector<std::string>& args,
                     const std::vector<Exchange>& exchanges, bool hang_up = false,
                     const std::vector<std::string>& env = {}) {
  std::vector<std::string> full{"-p", device.slave_path()};
  full.insert(full.end(), args.begin(), args.end());
  Process vantor(VANTOR_BINARY, full, env);
  for (const Exchange& exchange : exchanges) {
    if (!exchange.request.empty()) {
      EXPECT_EQ(device.read_line().value_or("<nothing>"), exchange.request);
    }
    device.write(exchange.answer);
  }
  if (hang_up) {
    // Unplug only once the request has left and the answer is awaited.
    EXPECT_TRUE(vantor.wait_until_polling());
    device.hang_up();
  }
  return vantor.finish();
}

void check(const Case& c) {
  SCOPED_TRACE(c.name);
  PtyDevice device;
  ASSERT_TRUE(device.ok()) << device.error();
  Finished result = run_against(device, c.args, c.device, c.hang_up);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(device.take_received(), "") << "the tool sent more than the script expected";
}

const std::string kPing = line("01040002000000");
const std::string kReadStatus = line("01040001000000");
const std::string kGetInfo = line("0104000a000000");

TEST(EndToEnd, EverySubcommandPrintsItsResult) {
  const Case cases[] = {
      {"read-status",
       {"read-status"},
       {{kReadStatus, line("01060000000500000000")}},
       0,
       "Status: Network Connection: true; Response: false; Error: true\n",
       ""},
      {"ping", {"ping"}, {{kPing, line("0102000000")}}, 0, "Pong\n", ""},
      {"get-identity",
       {"get-identity"},
       {{line("01040003000000"), line("011200000001ab000000000000000000000000000000")}},
       0,
       "Device Id: 01ab0000000000000000000000000000\n",
       ""},
      {"get-device-url",
       {"get-device-url"},
       {{line("01040004000000"),
         line("0122000000"
              "68747470733a2f2f76616e746f722e6578616d706c652f6465766963652f3031")}},
       0,
       "Device URL: https://vantor.example/device/01\n",
       ""},
      {"get-info",
       {"get-info"},
       {{kGetInfo, line("010a00000005000000e8030000")}},
       0,
       "Info: Firmware Version: 5; Uptime: 1000 ms\n",
       ""},
      {"set-application-data",
       {"set-application-data", "{00112233-4455-6677-8899-AABBCCDDEEFF}", "+1"},
       {{line("0118000b00000000112233445566778899aabbccddeeff01000000"), line("0102000000")}},
       0,
       "Done\n",
       ""},
      {"identify",
       {"identify"},
       {{line("0104000c000000"), line("0102000000")}},
       0,
       "Identification\n",
       ""},
      {"command with payload",
       {"command", "get-info", "0A0b"},
       {{line("0106000a0000000a0b"), line("0103000000ab")}},
       0,
       "Response: ab\n",
       ""},
      {"command with empty response",
       {"command", "ping"},
       {{kPing, line("0102000000")}},
       0,
       "Response: \n",
       ""},
      {"wait for an event", {"wait", "-t", "1500"}, {{"", line("020000")}}, 0, "", ""},
      {"request in hex",
       {"request", "0A0b"},
       {{line("01040005000000"), line("0102000000") + line("020000")},
        {line("010600070000000a0b"), line("0102000000") + line("020000")},
        {kReadStatus, line("01060000000300000000")},
        {line("01040008000000"), line("0104000000 6869")},
        {line("01040006000000"), line("0102000000")}},
       0,
       "Response: 6869\n",
       ""},
  };
  for (const Case& c : cases) check(c);
}

TEST(EndToEnd, DeviceAndLinkFailuresEndWithTheFailureLine) {
  const std::string too_small = device_error("InvalidSize", "Response too small");
  const Case cases[] = {
      {"status 1",
       {"ping"},
       {{kPing, line("0102000100")}},
       1,
       "",
       device_error("InvalidCommandId", "Device returned invalid command ID error")},
      {"status 2",
       {"ping"},
       {{kPing, line("0104000200aabb")}},
       1,
       "",
       device_error("InvalidSize", "Device returned invalid size error")},
      {"status 3",
       {"ping"},
       {{kPing, line("0102000300")}},
       1,
       "",
       device_error("ParsingError", "Device returned parsing error")},
      {"status 4",
       {"get-info"},
       {{kGetInfo, line("0102000400")}},
       1,
       "",
       device_error("InvalidState", "Device returned invalid state error")},
      {"status 256",
       {"ping"},
       {{kPing, line("0102000001")}},
       1,
       "",
       device_error("InvalidError", "Unknown error code returned by device: 256")},
      {"one-byte response",
       {"ping"},
       {{kPing, line("01010000")}},
       1,
       "",
       device_error("InvalidSize", "Invalid frame received (too small)")},
      {"status data too short",
       {"read-status"},
       {{kReadStatus, line("010400000001 00")}},
       1,
       "",
       too_small},
      {"identity too short",
       {"get-identity"},
       {{line("01040003000000"), line("0102000000")}},
       1,
       "",
       too_small},
      {"odd digits",
       {"ping"},
       {{kPing, line("010")}},
       1,
       "",
       device_error("Transport(DecodingError)", "Odd number of digits")},
      {"bad character",
       {"ping"},
       {{kPing, line("01 zz")}},
       1,
       "",
       device_error("Transport(DecodingError)", "Invalid character 'z' at position 2")},
      {"not UTF-8",
       {"ping"},
       {{kPing, line("01\xff")}},
       1,
       "",
       device_error("Transport(IoError(InvalidData))", "stream did not contain valid UTF-8")},
      {"empty line",
       {"ping"},
       {{kPing, "\r\n"}},
       1,
       "",
       device_error("Transport(DecodingError)", "Invalid frame received")},
      {"wrong frame type",
       {"ping"},
       {{kPing, line("030000")}},
       1,
       "",
       device_error("Transport(DecodingError)", "Invalid response received")},
      {"frame shorter than its length",
       {"ping"},
       {{kPing, line("01050001")}},
       1,
       "",
       device_error("Transport(DecodingError)", "Frame length doesn't match content's length")},
      {"events are skipped",
       {"ping"},
       {{kPing, line("02") + line("020000ff") + line("0102000000")}},
       0,
       "Pong\n",
       ""},
      {"silence", {"ping"}, {{kPing, ""}}, 1, "", timed_out()},
      {"response where an event was due",
       {"wait", "-t", "1000"},
       {{"", line("0102000000")}},
       1,
       "",
       device_error("Transport(DecodingError)", "Invalid response received")},
      {"hang-up",
       {"ping"},
       {{kPing, ""}},
       1,
       "",
       device_error("Transport(IoError(BrokenPipe))", "Broken pipe"),
       true},
      {"request refused with a known code",
       {"request", "--text", "hi"},
       {{line("01040005000000"), line("0102000000") + line("020000")},
        {line("010600070000006869"), line("0102000000") + line("020000")},
        {kReadStatus, line("01060000000400000000")},
        {line("01040006000000"), line("0102000000")},
        {line("01040009000000"), line("01040000000102")}},
       1,
       "",
       "Error: Error { kind: RequestError(HandlerTimeout), description: \"Error making request\" "
       "}\n"},
      {"odd hex payload: port opened, nothing sent",
       {"command", "ping", "abc"},
       {},
       1,
       "",
       "Error: OddLength\n"},
      {"bad hex payload",
       {"request", "0g"},
       {},
       1,
       "",
       "Error: InvalidHexCharacter { c: 'g', index: 1 }\n"},
  };
  for (const Case& c : cases) check(c);
}

// A device that goes away where the virtual modem never does: while an event
// is awaited, in the middle of a line, and while a command is being written.
// The run ends with its one failure line and exit 1, never a hang or a crash.
TEST(EndToEnd, AHangUpAtEveryWaitEndsTheRun) {
  const std::string broken_pipe = device_error("Transport(IoError(BrokenPipe))", "Broken pipe");
  const std::string connect = line("01040005000000");
  const std::string ok = line("0102000000");
  const std::string event = line("020000");
  const Case cases[] = {
      {"awaiting an event", {"wait", "-t", "60000"}, {}, 1, "", broken_pipe, true},
      {"in the middle of an event line",
       {"wait", "-t", "60000"},
       {{"", "0200"}},
       1,
       "",
       broken_pipe,
       true},
      {"in the middle of a response line",
       {"ping"},
       {{kPing, "01020000"}},
       1,
       "",
       broken_pipe,
       true},
      {"after a response line's digits, before its end",
       {"get-info"},
       {{kGetInfo, "010a00000005000000e8030000\r"}},
       1,
       "",
       broken_pipe,
       true},
      {"a request awaiting the connection",
       {"request", "--text", "hi"},
       {{connect, ok}},
       1,
       "",
       broken_pipe,
       true},
      {"a request awaiting its response",
       {"request", "--text", "hi"},
       {{connect, ok + event}, {line("010600070000006869"), ok}},
       1,
       "",
       broken_pipe,
       true},
  };
  for (const Case& c : cases) check(c);
}

TEST(EndToEnd, AHangUpWhileACommandIsWrittenEndsTheRun) {
  PtyDevice device;
  ASSERT_TRUE(device.ok()) << device.error();
  device.set_reading(false);  // the command's line fills the port and waits
  Process vantor(VANTOR_BINARY,
                 {"-p", device.slave_path(), "command", "ping", std::string(2 * 65000, 'a')});
  ASSERT_TRUE(vantor.wait_until_polling());
  device.hang_up();
  Finished result = vantor.finish();
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, device_error("Transport(IoError(BrokenPipe))", "Broken pipe"));
  EXPECT_EQ(result.status, 1);
}

TEST(EndToEnd, MissingPortFailsBeforeAnything) {
  Finished result = testing::run(VANTOR_BINARY, {"-p", "/dev/vantor-no-such-port", "ping"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: Error { kind: NoDeviceError, description: \"No such file or directory\" }\n");
  EXPECT_EQ(result.status, 1);
}

TEST(EndToEnd, CommandLineProblemsLeaveThePortAlone) {
  PtyDevice device;
  ASSERT_TRUE(device.ok()) << device.error();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-p", device.slave_path(), "ping", "extra"},
        {"-p", device.slave_path(), "command", "Ping"},
        {"-p", device.slave_path()}}) {
    Finished result = testing::run(VANTOR_BINARY, args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err, "");
  }
  EXPECT_EQ(device.take_received(), "");
}

TEST(EndToEnd, ClosedStandardStreamsNeverReachTheDevice) {
  struct ClosedStream {
    const char* name;
    const char* redirect;  // closes the stream for the shell's exec of vantor
    std::vector<std::string> args;
    Exchange exchange;
    std::string out;
    std::string err;
  };
  const ClosedStream cases[] = {
      {"standard output, with the trace",
       ">&-",
       {"--debug", "ping"},
       {kPing, line("0102000000")},
       "",
       "Error: Error { kind: IoError(Other), description: \"Bad file descriptor\" }\n"},
      {"standard error, with a device error",
       "2>&-",
       {"get-info"},
       {kGetInfo, line("0102000400")},
       "",
       ""},
  };
  for (const ClosedStream& c : cases) {
    SCOPED_TRACE(c.name);
    PtyDevice device;
    ASSERT_TRUE(device.ok()) << device.error();
    std::vector<std::string> args{"-c", std::string("exec \"$@\" ") + c.redirect,
                                  "sh", VANTOR_BINARY,
                                  "-p", device.slave_path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process vantor("/bin/sh", args);
    EXPECT_EQ(device.read_line().value_or("<nothing>"), c.exchange.request);
    device.write(c.exchange.answer);
    Finished result = vantor.finish();
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(device.take_received(), "") << "the tool wrote its output to the device";
  }
}

// Help and version screens that cannot be written fail as a result line does;
// a command-line message that cannot be written keeps its status.
// Screens and command-line messages are coloured on a terminal that can show
// it, and only there: the program looks at its terminal only when the line
// does not lead to an operation, and must still see it then.
TEST(EndToEnd, ScreensAreColouredOnlyOnATerminal) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool terminal;
    bool coloured;
  };
  const Case cases[] = {
      {"help on a terminal", {"--help"}, {"TERM=xterm"}, true, true},
      {"help with NO_COLOR", {"--help"}, {"TERM=xterm", "NO_COLOR=1"}, true, false},
      {"help on a dumb terminal", {"--help"}, {"TERM=dumb"}, true, false},
      {"help on a pipe", {"--help"}, {"TERM=xterm"}, false, false},
      {"message on a terminal", {"--bogus"}, {"TERM=xterm"}, true, true},
      {"message with NO_COLOR", {"--bogus"}, {"TERM=xterm", "NO_COLOR=1"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1, slave = -1;
    if (c.terminal) {
      ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      termios raw{};
      ::tcgetattr(slave, &raw);
      ::cfmakeraw(&raw);
      ::tcsetattr(slave, TCSANOW, &raw);
    }
    // Both streams go where standard output goes.
    std::vector<std::string> args{"-c", "exec \"$@\" 2>&1", "sh", VANTOR_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process vantor("/bin/sh", args, c.env, c.terminal ? std::optional<int>(slave) : std::nullopt);
    Finished result = vantor.finish();
    std::string shown = result.out;
    if (c.terminal) {
      ::close(slave);
      char buffer[4096];
      for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(master);
    }
    EXPECT_NE(shown.find("USAGE:"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b') != std::string::npos, c.coloured) << shown;
  }
}

TEST(EndToEnd, ScreensThatCannotBeWrittenFailTheRun) {
  const std::string full =
      "Error: Error { kind: IoError(Other), description: \"No space left on device\" }\n";
  const std::string closed =
      "Error: Error { kind: IoError(Other), description: \"Bad file descriptor\" }\n";
  struct Unwritable {
    const char* redirect;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Unwritable cases[] = {
      {">/dev/full", {"--help"}, 1, full},
      {">/dev/full", {"help", "ping"}, 1, full},
      {">/dev/full", {"-V"}, 1, full},
      {">&-", {"-V"}, 1, closed},
      {">&-", {"-p", "/dev/null", "ping", "--help"}, 1, closed},
      {"2>/dev/full", {"--bogus"}, 2, ""},
      {">/dev/full", {"--bogus"}, 2, "error: Found argument '--bogus' which wasn't expected"},
  };
  for (const Unwritable& c : cases) {
    SCOPED_TRACE(std::string(c.redirect) + " " + c.args.front());
    std::vector<std::string> args{"-c", std::string("exec \"$@\" ") + c.redirect, "sh",
                                  VANTOR_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Finished result = testing::run("/bin/sh", args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    if (c.status == 1) {
      EXPECT_EQ(result.err, c.err);
    }
  }
}

TEST(EndToEnd, LargestPayloadFitsOneFrameAndOneMoreIsRefused) {
  PtyDevice device;
  ASSERT_TRUE(device.ok()) << device.error();
  const std::string fits(2 * 65531, 'a');
  Process vantor(VANTOR_BINARY, {"-p", device.slave_path(), "command", "ping", fits});
  const auto request = device.read_line();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->substr(0, 14), "01ffff02000000");
  EXPECT_EQ(request->size(), 2 * (3 + 65535) + 2);
  device.write(line("0102000000"));
  Finished sent = vantor.finish();
  EXPECT_EQ(sent.out, "Response: \n");
  EXPECT_EQ(sent.status, 0);

  // A frame that is never sent is not traced either.
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "with --debug" : "without --debug");
    std::vector<std::string> args{"-p", device.slave_path(), "command", "ping",
                                  std::string(2 * 65532, 'a')};
    if (debug) args.insert(args.begin(), "--debug");
    Finished refused = testing::run(VANTOR_BINARY, args);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Error: Error { kind: Command(Transport(IoError(InvalidInput))), description: "
              "\"payload too large for one frame: 65536 bytes (at most 65535)\" }\n");
    EXPECT_EQ(device.take_received(), "");
  }
}

// A device that answered too late: its answer waits in the port when the next
// run starts. That run must print the answer to its own command.
TEST(EndToEnd, ALateAnswerIsNeverTakenByTheNextRun) {
  const std::string late_info = line("010a00000005000000e8030000");
  struct LateCase {
    const char* name;
    std::vector<std::string> args;
    Exchange exchange;
    std::string out;
  };
  const LateCase cases[] = {
      {"read-status",
       {"read-status"},
       {kReadStatus, line("01060000000000000000")},
       "Status: Network Connection: false; Response: false; Error: false\n"},
      {"get-info",
       {"get-info"},
       {kGetInfo, line("010a00000005000000d0070000")},
       "Info: Firmware Version: 5; Uptime: 2000 ms\n"},
  };
  for (const LateCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtyDevice device;
    ASSERT_TRUE(device.ok()) << device.error();
    Finished first = run_against(device, {"get-info"}, {{kGetInfo, ""}});
    EXPECT_EQ(first.err, timed_out());
    EXPECT_EQ(first.status, 1);
    device.write(late_info);
    ASSERT_TRUE(device.wait_written());

    Finished next = run_against(device, c.args, {c.exchange});
    EXPECT_EQ(next.out, c.out);
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.status, 0);
  }
}

// Writes filler into the line from a second opener, so that a device that is
// not reading has `bytes` of it waiting (0: until the line takes not one byte more).
void fill_line(const std::string& path, std::size_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string chunk(512, 'f');
  std::size_t filled = 0;
  for (std::size_t size = chunk.size(); size > 0; size /= 2) {
    for (;;) {
      const std::size_t next = bytes == 0 ? size : std::min(size, bytes - filled);
      const ssize_t count = next == 0 ? 0 : ::write(fd, chunk.data(), next);
      if (count <= 0) break;
      filled += static_cast<std::size_t>(count);
    }
  }
  ::close(fd);
}

// A device that stops reading: a run that reports failure must never have
// delivered its whole command, however long the device takes to read again.
TEST(EndToEnd, ACommandReportedAsFailedNeverReachesTheDeviceWhole) {
  const std::string request = line("0118000b00000000112233445566778899aabbccddeeff01000000");
  struct StalledCase {
    const char* name;
    std::size_t filler;  // bytes already waiting for the device; 0: the line is full
  };
  const StalledCase cases[] = {
      {"the line is full: the send times out", 0},
      {"the line takes the command, but the device never reads it", 8192},
  };
  for (const StalledCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtyDevice device;
    ASSERT_TRUE(device.ok()) << device.error();
    device.set_reading(false);
    fill_line(device.slave_path(), c.filler);
    Finished run = run_against(
        device, {"set-application-data", "00112233-4455-6677-8899-aabbccddeeff", "1"}, {});
    EXPECT_EQ(run.err, timed_out());
    EXPECT_EQ(run.status, 1);

    device.set_reading(true);
    std::string received;
    while (auto part = device.read_bytes(1, std::chrono::milliseconds(300))) received += *part;
    received += device.take_received();
    EXPECT_EQ(received.find(request), std::string::npos) << "the device got the whole command";
  }
}

// The most memory (resident, in KiB) that process `pid` held while it ran,
// watched until it has ended (at most 20 s); the reading taken just before it
// ended is the last one, so a peak in its last moments may be missed.
long peak_memory_kib(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  long peak = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status(path);
    std::string key;
    long value = -1;
    while (status >> key && key != "VmHWM:") status.ignore(1 << 20, '\n');
    if (!(status >> value)) break;  // gone, or a zombie without memory
    peak = std::max(peak, value);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return peak;
}

// A device that streams without ever ending a line (a wrong line speed, a
// console in a loop): the run ends by itself with its one failure line, and its
// memory stays small however much the device sends.
TEST(EndToEnd, ADeviceThatNeverEndsItsLineIsCutOff) {
  const std::string endless(16 << 20, '0');
  struct Stream {
    const char* name;
    std::vector<std::string> args;
    std::string request;  // awaited before streaming; empty: stream at once
  };
  const Stream streams[] = {
      {"awaiting a response", {"ping"}, kPing},
      {"awaiting an event", {"wait", "-t", "60000"}, ""},
  };
  // What any run needs (a sanitizer build needs far more): a run that waits
  // out a silent device.
  long baseline = 0;
  {
    PtyDevice silent;
    ASSERT_TRUE(silent.ok()) << silent.error();
    Process quiet(VANTOR_BINARY, {"-p", silent.slave_path(), "wait", "-t", "200"});
    baseline = peak_memory_kib(quiet.pid());
    EXPECT_EQ(quiet.finish().status, 1);
  }
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    PtyDevice device;
    ASSERT_TRUE(device.ok()) << device.error();
    std::vector<std::string> args{"-p", device.slave_path()};
    args.insert(args.end(), s.args.begin(), s.args.end());
    Process vantor(VANTOR_BINARY, args);
    if (!s.request.empty()) {
      EXPECT_EQ(device.read_line().value_or("<nothing>"), s.request);
    }
    device.write(endless);
    const long peak = peak_memory_kib(vantor.pid());
    Finished result = vantor.finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, device_error("Transport(DecodingError)",
                                       "Line too long: no line end within 262144 bytes"));
    // A few lines' worth above that, far below what the device sent.
    EXPECT_LT(peak, baseline + 8 * 1024) << "baseline " << baseline << " KiB";
  }
}

}  // namespace
}  // namespace vantor
