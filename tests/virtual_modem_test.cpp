// The built vantor binary against the built virtual modem: every subcommand
// succeeding, each fault option producing the tool's failure line, and the
// modem's own life cycle (its link, its stop signals, its hang-up, a port that
// survives tools coming and going).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Long enough for a loaded machine; running out means a broken build.
constexpr milliseconds kWait{10000};

constexpr char kUuid[] = "00112233-4455-6677-8899-aabbccddeeff";

// Closes a file descriptor when it goes out of scope.
class Fd final {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset() { *this = Fd(); }

 private:
  int fd_;
};

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads `fd` until end of input or the deadline; false on the deadline.
bool read_to_end(int fd, std::string& out, Clock::time_point deadline) {
  std::array<char, 4096> buffer{};
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) == 0) return false;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Starts `argv` with standard input from /dev/null and the given descriptors
// as its standard output and error; returns its process id, or -1.
pid_t spawn(const std::vector<std::string>& args, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::pair<Fd, Fd> make_pipe() {
  std::array<int, 2> fds{-1, -1};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return {Fd(), Fd()};
  return {Fd(fds[0]), Fd(fds[1])};
}

struct Run {
  int status = -1;  // the exit status, -1 when it did not exit normally
  std::string out;
  std::string err;
};

int exit_status(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

// Runs vantor to its end, capturing both output streams; a run that outlives
// kWait is killed and reported as a failure.
Run run_vantor(const std::vector<std::string>& args) {
  std::vector<std::string> argv{VANTOR_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  auto [out_read, out_write] = make_pipe();
  auto [err_read, err_write] = make_pipe();
  const pid_t pid = spawn(argv, out_write.get(), err_write.get());
  out_write.reset();
  err_write.reset();
  Run run;
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << VANTOR_BINARY;
    return run;
  }
  const auto deadline = Clock::now() + kWait;
  const bool done = read_to_end(out_read.get(), run.out, deadline) &&
                    read_to_end(err_read.get(), run.err, deadline);
  if (!done) {
    ::kill(pid, SIGKILL);
    ADD_FAILURE() << "vantor did not finish in time";
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = exit_status(status);
  return run;
}

std::string describe(const std::vector<std::string>& args, std::string text = "vantor") {
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

// A running virtual modem with its port linked in a directory of its own.
class Modem final {
 public:
  explicit Modem(const std::vector<std::string>& options) {
    char dir_template[] = "/tmp/vmodem-test-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) return;
    dir_ = dir_template;
    link_ = dir_ + "/modem";
    std::vector<std::string> argv{VMODEM_BINARY, "--link", link_};
    // No unsolicited events unless a test asks for them: the tests read exact lines.
    if (std::find(options.begin(), options.end(), "--event-interval") == options.end()) {
      argv.insert(argv.end(), {"--event-interval", "0"});
    }
    argv.insert(argv.end(), options.begin(), options.end());
    auto [out_read, out_write] = make_pipe();
    auto [err_read, err_write] = make_pipe();
    pid_ = spawn(argv, out_write.get(), err_write.get());
    out_ = std::move(out_read);
    err_ = std::move(err_read);
    if (pid_ > 0) path_ = first_line();
  }
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;
  ~Modem() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Empty when the modem did not print its path in time.
  const std::string& path() const { return path_; }
  const std::string& link() const { return link_; }
  bool link_exists() const { return std::filesystem::is_symlink(link_); }

  // Waits for the modem to end by itself; its exit status, or -1 when it did
  // not end normally within kWait.
  int wait() {
    std::string rest;
    const bool ended = read_to_end(out_.get(), rest, Clock::now() + kWait);
    if (!ended) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    read_to_end(err_.get(), err_text_, Clock::now() + kWait);
    return exit_status(status);
  }
  int stop(int signal = SIGTERM) {
    ::kill(pid_, signal);
    return wait();
  }
  // What the modem wrote on standard error, once it has ended.
  const std::string& err() const { return err_text_; }

 private:
  std::string first_line() {
    std::string line;
    const auto deadline = Clock::now() + kWait;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
      pollfd p{out_.get(), POLLIN, 0};
      if (::poll(&p, 1, remaining_ms(deadline)) <= 0 || ::read(out_.get(), &c, 1) != 1) {
        return "";
      }
      line += c;
    }
    line.pop_back();
    return line;
  }

  std::string dir_;
  std::string link_;
  std::string path_;
  pid_t pid_ = -1;
  Fd out_;
  Fd err_;
  std::string err_text_;
};

struct Expected {
  std::vector<std::string> args;  // after "-p PORT"
  int status;
  std::string out;  // a regular expression when `pattern` is set
  std::string err;
  bool pattern = false;
};

void expect_output(const Expected& e, const std::string& out) {
  if (e.pattern) {
    EXPECT_TRUE(std::regex_match(out, std::regex(e.out))) << out;
  } else {
    EXPECT_EQ(out, e.out);
  }
}

void expect_run(const std::string& port, const Expected& e) {
  std::vector<std::string> args{"-p", port};
  args.insert(args.end(), e.args.begin(), e.args.end());
  SCOPED_TRACE(describe(args));
  const Run run = run_vantor(args);
  EXPECT_EQ(run.status, e.status);
  expect_output(e, run.out);
  EXPECT_EQ(run.err, e.err);
}

std::string error_line(const std::string& kind, const std::string& description) {
  return "Error: Error { kind: " + kind + ", description: \"" + description + "\" }\n";
}

TEST(VirtualModemTest, EverySubcommandSucceedsRunAfterRun) {
  Modem modem({"--identity", "00112233445566778899aabbccddeeff", "--url",
               "https://devices.example.com/modem/0042", "--firmware-version", "7"});
  ASSERT_FALSE(modem.path().empty());
  ASSERT_TRUE(modem.link_exists());
  expect_run(modem.path(), {{"read-status"},
                            0,
                            "Status: Network Connection: false; Response: false; Error: false\n",
                            ""});
  const std::vector<Expected> runs = {
      {{"ping"}, 0, "Pong\n", ""},
      {{"get-identity"}, 0, "Device Id: 00112233445566778899aabbccddeeff\n", ""},
      {{"get-device-url"}, 0, "Device URL: https://devices.example.com/modem/0042\n", ""},
      {{"get-info"}, 0, "Info: Firmware Version: 7; Uptime: [0-9]+ ms\n", "", true},
      {{"set-application-data", kUuid, "1"}, 0, "Done\n", ""},
      {{"identify"}, 0, "Identification\n", ""},
      {{"command", "ping"}, 0, "Response: \n", ""},
      {{"command", "get-identity"}, 0, "Response: 00112233445566778899aabbccddeeff\n", ""},
      {{"command", "set-application-data", "00112233445566778899AABBCCDDEEFF07000000"},
       0,
       "Response: \n",
       ""},
      {{"request", "68690a"}, 0, "Response: 68690a\n", ""},
      {{"request", ""}, 0, "Response: \n", ""},
      // Far more than the port buffers at once, both ways.
      {{"request", std::string(40000, 'a')}, 0, "Response: " + std::string(40000, 'a') + "\n", ""},
      {{"request", "--text", "hello, modem"}, 0, "Response: hello, modem\n", ""},
      // After a request the outcome stays readable until the next one.
      {{"read-status"}, 0, "Status: Network Connection: false; Response: true; Error: false\n", ""},
      // The device refuses what does not fit, and the port stays usable.
      {{"command", "ping", "00"},
       1,
       "",
       error_line("Command(InvalidSize)", "Device returned invalid size error")},
      {{"command", "get-response"}, 0, "Response: 68656c6c6f2c206d6f64656d\n", ""},
      {{"command", "send-request", "00"},
       1,
       "",
       error_line("Command(InvalidState)", "Device returned invalid state error")},
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const Expected& run : runs) {
      expect_run(round == 1 ? modem.path() : modem.link(), run);
    }
  }
  EXPECT_EQ(modem.stop(), 0);
  EXPECT_FALSE(modem.link_exists());
}

TEST(VirtualModemTest, FaultOptionsGiveTheToolsFailureLines) {
  struct Case {
    std::vector<std::string> options;
    std::vector<Expected> runs;
  };
  const std::string invalid_state =
      error_line("Command(InvalidState)", "Device returned invalid state error");
  const std::vector<Case> cases = {
      {{"--fail", "get-info=4"},
       {{{"get-info"}, 1, "", invalid_state}, {{"ping"}, 0, "Pong\n", ""}}},
      {{"--fail", "ping=1"},
       {{{"ping"},
         1,
         "",
         error_line("Command(InvalidCommandId)", "Device returned invalid command ID error")}}},
      {{"--fail", "read-status=2"},
       {{{"read-status"},
         1,
         "",
         error_line("Command(InvalidSize)", "Device returned invalid size error")}}},
      {{"--fail", "12=3"},
       {{{"identify"},
         1,
         "",
         error_line("Command(ParsingError)", "Device returned parsing error")}}},
      {{"--fail", "set-application-data=0x100"},
       {{{"set-application-data", kUuid, "1"},
         1,
         "",
         error_line("Command(InvalidError)", "Unknown error code returned by device: 256")}}},
      {{"--fail", "get-identity=0"},
       {{{"get-identity"}, 1, "", error_line("Command(InvalidSize)", "Response too small")}}},
      {{"--url", "https://short.example"},
       {{{"get-device-url"}, 1, "", error_line("Command(InvalidSize)", "Response too small")}}},
      {{"--fail", "request-connection=4"}, {{{"request", "00"}, 1, "", invalid_state}}},
      {{"--fail", "get-response=4"}, {{{"request", "00"}, 1, "", invalid_state}}},
      {{"--request-error", "0x0201"},
       {{{"request", "6869"},
         1,
         "",
         error_line("RequestError(HandlerTimeout)", "Error making request")},
        {{"read-status"},
         0,
         "Status: Network Connection: false; Response: false; Error: true\n",
         ""}}},
      {{"--request-error", "0"},
       {{{"request", "--text", "hi"},
         1,
         "",
         error_line("RequestError(Ok)", "Error making request")}}},
      // A code the tool does not know sends it on to fetch the response, and
      // the device lets it: the request then succeeds.
      {{"--request-error", "0x0300"}, {{{"request", "6869"}, 0, "Response: 6869\n", ""}}},
      {{"--latency", "600"},
       {{{"ping"}, 1, "", error_line("Command(Transport(TimeoutError))", "Operation timed out")}}},
      {{"--latency", "50"}, {{{"request", "--text", "slow"}, 0, "Response: slow\n", ""}}},
      {{"--events-before-answer", "3"},
       {{{"request", "--text", "hi"}, 0, "Response: hi\n", ""}, {{"ping"}, 0, "Pong\n", ""}}},
      {{"--event-interval", "20"},
       {{{"wait", "-t", "5000"}, 0, "", ""},
        {{"get-identity"}, 0, "Device Id: [0-9a-f]{32}\n", "", true}}},
      {{"--event-interval", "0"},
       {{{"wait", "-t", "100"},
         1,
         "",
         error_line("Command(Transport(TimeoutError))", "Operation timed out")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.options, "vantor-virtual-modem"));
    Modem modem(c.options);
    ASSERT_FALSE(modem.path().empty());
    for (const Expected& run : c.runs) expect_run(modem.path(), run);
    EXPECT_EQ(modem.stop(), 0);
    EXPECT_FALSE(modem.link_exists());
  }
}

TEST(VirtualModemTest, HangsUpAfterTheGivenNumberOfCommands) {
  const std::string broken_pipe =
      error_line("Command(Transport(IoError(BrokenPipe)))", "Broken pipe");
  struct Case {
    std::string count;
    std::vector<Expected> runs;
  };
  const std::vector<Case> cases = {
      {"0", {{{"ping"}, 1, "", broken_pipe}}},
      {"2",
       {{{"ping"}, 0, "Pong\n", ""},
        {{"identify"}, 0, "Identification\n", ""},
        {{"get-info"}, 1, "", broken_pipe}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("--hang-up-after " + c.count);
    Modem modem({"--hang-up-after", c.count});
    ASSERT_FALSE(modem.path().empty());
    for (const Expected& run : c.runs) expect_run(modem.path(), run);
    EXPECT_EQ(modem.wait(), 0);
    EXPECT_EQ(modem.err(), "vantor-virtual-modem: hung up after " + c.count + " commands\n");
    EXPECT_FALSE(modem.link_exists());
  }
}

// A device that goes away at any step of any operation ends the run with its
// one failure line and exit 1, never a hang or a crash: the modem hangs up on
// each command of each subcommand in turn (the tool is then awaiting its
// answer). A request whose failure code the tool does not know takes all seven
// of its commands: request-connection, send-request, read-status,
// close-connection, get-error, get-response, close-connection.
TEST(VirtualModemTest, AHangUpAtEveryCommandOfEveryOperationEndsTheRun) {
  const std::string broken_pipe =
      error_line("Command(Transport(IoError(BrokenPipe)))", "Broken pipe");
  struct Operation {
    std::vector<std::string> options;  // of the modem, besides --hang-up-after
    std::vector<std::string> args;
    int commands;  // how many it sends when nothing goes wrong
    std::string result;
    bool pattern = false;  // `result` is a regular expression
  };
  const std::vector<Operation> operations = {
      {{},
       {"read-status"},
       1,
       "Status: Network Connection: false; Response: false; Error: false\n"},
      {{}, {"ping"}, 1, "Pong\n"},
      {{"--identity", "00112233445566778899aabbccddeeff"},
       {"get-identity"},
       1,
       "Device Id: 00112233445566778899aabbccddeeff\n"},
      {{"--url", "https://devices.example.com/modem/0042"},
       {"get-device-url"},
       1,
       "Device URL: https://devices.example.com/modem/0042\n"},
      {{"--firmware-version", "3"},
       {"get-info"},
       1,
       "Info: Firmware Version: 3; Uptime: [0-9]+ ms\n",
       true},
      {{}, {"set-application-data", kUuid, "1"}, 1, "Done\n"},
      {{}, {"identify"}, 1, "Identification\n"},
      {{}, {"command", "get-error"}, 1, "Response: 0000\n"},
      {{}, {"request", "--text", "hi"}, 5, "Response: hi\n"},
      {{"--request-error", "0x0300"}, {"request", "6869"}, 7, "Response: 6869\n"},
  };
  for (const Operation& op : operations) {
    for (int answered = 0; answered <= op.commands; ++answered) {
      std::vector<std::string> options = op.options;
      options.insert(options.end(), {"--hang-up-after", std::to_string(answered)});
      SCOPED_TRACE(describe(options, "vantor-virtual-modem"));
      Modem modem(options);
      ASSERT_FALSE(modem.path().empty());
      if (answered < op.commands) {
        expect_run(modem.path(), {op.args, 1, "", broken_pipe});
        EXPECT_EQ(modem.wait(), 0) << "the modem did not hang up";
        continue;
      }
      // Every command answered: the count above covered each of them.
      expect_run(modem.path(), {op.args, 0, op.result, "", op.pattern});
      EXPECT_EQ(modem.stop(), 0);
    }
  }
}

TEST(VirtualModemTest, StopsCleanlyOnEachStopSignal) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Modem modem({});
    ASSERT_FALSE(modem.path().empty());
    EXPECT_EQ(modem.stop(signal), 0);
    EXPECT_EQ(modem.err(), "");
    EXPECT_FALSE(modem.link_exists());
  }
}

TEST(VirtualModemTest, LeavesAnExistingFileAtTheLinkPathAlone) {
  char dir_template[] = "/tmp/vmodem-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::string taken = dir / "taken";
  { std::ofstream(taken) << "keep me"; }
  auto [out_read, out_write] = make_pipe();
  auto [err_read, err_write] = make_pipe();
  const pid_t pid = spawn({VMODEM_BINARY, "--link", taken}, out_write.get(), err_write.get());
  ASSERT_GT(pid, 0);
  out_write.reset();
  err_write.reset();
  std::string out;
  std::string err;
  const auto deadline = Clock::now() + kWait;
  ASSERT_TRUE(read_to_end(out_read.get(), out, deadline) &&
              read_to_end(err_read.get(), err, deadline));
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(exit_status(status), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "vantor-virtual-modem: cannot link " + taken + ": File exists\n");
  EXPECT_FALSE(std::filesystem::is_symlink(taken));
  std::filesystem::remove_all(dir);
}

// Two runs started together on one port, as root: each prints its own result,
// or fails at once because the other has the port. None times out, none reads
// the other's answer (ping and identify get answers of the same shape), and
// the modem keeps what it owes the run it serves when the refused one closes.
TEST(VirtualModemTest, RunsStartedTogetherEachGetTheirOwnResultOrFindThePortBusy) {
  Modem modem({"--latency", "80", "--event-interval", "100", "--identity",
               "00112233445566778899aabbccddeeff"});
  ASSERT_FALSE(modem.path().empty());
  const std::vector<Expected> runs = {
      {{"ping"}, 0, "Pong\n", ""},
      {{"identify"}, 0, "Identification\n", ""},
      {{"get-identity"}, 0, "Device Id: 00112233445566778899aabbccddeeff\n", ""},
      {{"get-info"}, 0, "Info: Firmware Version: 1; Uptime: [0-9]+ ms\n", "", true},
      {{"read-status"},
       0,
       "Status: Network Connection: false; Response: (true|false); "
       "Error: false\n",
       "",
       true},
      {{"request", "--text", "hi"}, 0, "Response: hi\n", ""},
      {{"set-application-data", kUuid, "1"}, 0, "Done\n", ""},
      {{"command", "ping"}, 0, "Response: \n", ""},
      {{"wait", "-t", "5000"}, 0, "", ""},
  };
  const std::string busy = error_line("Unknown", "Device or resource busy");
  int refused = 0;
  for (std::size_t pair = 0; pair < 2 * runs.size(); ++pair) {
    const Expected* expected[] = {&runs[pair % runs.size()], &runs[(pair * 4 + 1) % runs.size()]};
    std::vector<std::unique_ptr<vantor::testing::Process>> started;
    for (const Expected* e : expected) {
      std::vector<std::string> args{"-p", modem.path()};
      args.insert(args.end(), e->args.begin(), e->args.end());
      started.push_back(std::make_unique<vantor::testing::Process>(VANTOR_BINARY, args));
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
      SCOPED_TRACE(describe(expected[i]->args) + " (pair " + std::to_string(pair) + ")");
      const vantor::testing::Finished run = started[i]->finish(kWait);
      if (run.err == busy) {
        ++refused;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        continue;
      }
      EXPECT_EQ(run.status, expected[i]->status) << run.err;
      expect_output(*expected[i], run.out);
      EXPECT_EQ(run.err, expected[i]->err);
    }
  }
  EXPECT_GT(refused, 0) << "no two runs ever overlapped: nothing was tried";
  EXPECT_EQ(modem.stop(), 0);
}

// A port that another program has locked (as serial terminal programs do) is
// busy at once, and usable again as soon as that program lets go.
TEST(VirtualModemTest, APortLockedByAnotherProgramIsBusyUntilItLetsGo) {
  Modem modem({});
  ASSERT_FALSE(modem.path().empty());
  Fd holder(::open(modem.path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(holder.get(), 0);
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  expect_run(modem.path(), {{"ping"}, 1, "", error_line("Unknown", "Device or resource busy")});
  holder.reset();
  expect_run(modem.path(), {{"ping"}, 0, "Pong\n", ""});
  EXPECT_EQ(modem.stop(), 0);
}

// Plays a tool by hand on the modem's port.
class PortClient final {
 public:
  explicit PortClient(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    termios settings{};
    if (fd_.get() >= 0 && ::tcgetattr(fd_.get(), &settings) == 0) {
      ::cfmakeraw(&settings);
      ::tcsetattr(fd_.get(), TCSANOW, &settings);
    }
  }
  bool ok() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }
  bool send(const std::string& line) {
    return ::write(fd_.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  // Waits until the modem's answer lies unread in the port.
  bool wait_unread() {
    const auto deadline = Clock::now() + kWait;
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, remaining_ms(deadline)) == 1;
  }
  // Waits, briefly and boundedly, until nothing lies unread in the port.
  bool wait_nothing_unread() {
    const auto deadline = Clock::now() + kWait;
    int unread = 0;
    while (::ioctl(fd_.get(), FIONREAD, &unread) == 0 && unread > 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(2));
    }
    return unread == 0;
  }
  // The next line, or empty when none arrives within `wait`.
  std::string read_line(milliseconds wait = kWait) {
    const auto deadline = Clock::now() + wait;
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, remaining_ms(deadline)) <= 0 || ::read(fd_.get(), &c, 1) != 1) return "";
      line += c;
    }
    return line;
  }

 private:
  Fd fd_;
};

TEST(VirtualModemTest, AnAnswerNobodyReadIsNotTakenForTheNextOne) {
  Modem modem({});
  ASSERT_FALSE(modem.path().empty());
  {
    PortClient gone(modem.path());
    ASSERT_TRUE(gone.ok());
    ASSERT_TRUE(gone.send("01040003000000\r\n"));  // get-identity, never read
    ASSERT_TRUE(gone.wait_unread());
  }
  // The modem drops it when the tool closes the port: wait for that.
  PortClient next(modem.path());
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(next.wait_nothing_unread());
  ASSERT_TRUE(next.send("01040002000000\r\n"));  // ping
  EXPECT_EQ(next.read_line(), "0102000000\r\n");
  EXPECT_EQ(next.read_line(milliseconds(50)), "");
  EXPECT_EQ(modem.stop(), 0);
}

// Whether an unprivileged user can open `path` now: 0, or the errno.
int unprivileged_open_error(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ::_exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return exit_status(status);
}

TEST(VirtualModemTest, ExclusiveAccessEndsWithTheToolThatTookIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open the port as another user";
  Modem modem({});
  ASSERT_FALSE(modem.path().empty());
  ASSERT_EQ(::chmod(modem.path().c_str(), 0666), 0);
  ASSERT_EQ(unprivileged_open_error(modem.path()), 0);
  {
    // A tool that takes exclusive access and dies without giving it up.
    PortClient killed(modem.path());
    ASSERT_TRUE(killed.ok());
    ASSERT_EQ(::ioctl(killed.fd(), TIOCEXCL), 0);
    // Another opener coming and going (root passes) leaves the exclusion be;
    // a command's answer shows that the modem has seen it go.
    { PortClient other(modem.path()); }
    ASSERT_TRUE(killed.send("01040002000000\r\n"));
    ASSERT_EQ(killed.read_line(), "0102000000\r\n");
    EXPECT_EQ(unprivileged_open_error(modem.path()), EBUSY);
  }
  // The modem notices the close; poll for its effect, briefly and boundedly.
  const auto deadline = Clock::now() + kWait;
  int error = EBUSY;
  while (error == EBUSY && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
    error = unprivileged_open_error(modem.path());
  }
  EXPECT_EQ(error, 0);
  EXPECT_EQ(modem.stop(), 0);
}

}  // namespace
