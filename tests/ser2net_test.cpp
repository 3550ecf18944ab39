// The built vantor binary through a real terminal server: ser2net, started on
// free loopback ports, bridges to virtual modems. Every subcommand and every
// failure the virtual modem's fault options cause must print the same bytes
// with the same exit status over rfc2217:// and socket:// as on the local
// port. Each way of reaching the device has a modem of its own with the same
// options, so that all three see the same sequence of runs.
#include "ser2net.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"

namespace vantor {
namespace {

using testing::Finished;
using testing::Process;
using testing::Ser2net;

constexpr char kUuid[] = "00112233-4455-6677-8899-aabbccddeeff";

// A virtual modem whose port is reached through a link in a directory of its own.
class VirtualModem final {
 public:
  explicit VirtualModem(const std::vector<std::string>& options) {
    char dir_template[] = "/tmp/vantor-vmodem-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) return;
    dir_ = dir_template;
    link_ = dir_ + "/modem";
    std::vector<std::string> args{"--link", link_, "--event-interval", "0"};
    args.insert(args.end(), options.begin(), options.end());
    process_ = std::make_unique<Process>(VMODEM_BINARY, args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::is_symlink(link_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  VirtualModem(const VirtualModem&) = delete;
  VirtualModem& operator=(const VirtualModem&) = delete;
  ~VirtualModem() {
    if (process_) {
      ::kill(process_->pid(), SIGTERM);
      (void)process_->finish();
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool ok() const { return std::filesystem::is_symlink(link_); }
  const std::string& port() const { return link_; }

 private:
  std::string dir_;
  std::string link_;
  std::unique_ptr<Process> process_;
};

// A firmware's uptime differs from modem to modem and run to run.
std::string without_uptime(const std::string& text) {
  static const std::regex uptime("Uptime: [0-9]+ ms");
  return std::regex_replace(text, uptime, "Uptime: N ms");
}

struct Run {
  std::vector<std::string> args;  // after "-p PORT"
  int status;                     // on the local port, and so everywhere
};

struct Bench {
  std::vector<std::string> options;  // the virtual modems'
  std::vector<Run> runs;
};

// Runs every run of `bench` on the local port and over both URL forms, each
// against its own modem, and compares what each prints with the local run.
void compare(const Bench& bench) {
  SCOPED_TRACE(::testing::PrintToString(bench.options));
  std::array<std::unique_ptr<VirtualModem>, 3> modems;
  for (auto& modem : modems) {
    modem = std::make_unique<VirtualModem>(bench.options);
    ASSERT_TRUE(modem->ok()) << "the virtual modem did not start";
  }
  Ser2net server({modems[1]->port(), modems[2]->port()});
  ASSERT_TRUE(server.ok()) << server.error();
  const std::array<std::string, 3> ports = {modems[0]->port(), server.rfc2217_url(0),
                                            server.socket_url(1)};
  for (const Run& run : bench.runs) {
    SCOPED_TRACE(::testing::PrintToString(run.args));
    std::array<Finished, 3> results;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      std::vector<std::string> args{"-p", ports[i]};
      args.insert(args.end(), run.args.begin(), run.args.end());
      results[i] = testing::run(VANTOR_BINARY, args);
    }
    EXPECT_EQ(results[0].status, run.status) << results[0].err;
    for (std::size_t i = 1; i < ports.size(); ++i) {
      SCOPED_TRACE(ports[i]);
      EXPECT_EQ(without_uptime(results[i].out), without_uptime(results[0].out));
      EXPECT_EQ(results[i].err, results[0].err);
      EXPECT_EQ(results[i].status, results[0].status);
    }
  }
}

class Ser2netTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Ser2net::program().empty()) {
      GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh installs it)";
    }
  }
};

TEST_F(Ser2netTest, EverySubcommandPrintsWhatItPrintsLocally) {
  compare({{"--identity", "00112233445566778899aabbccddeeff", "--url",
            "https://devices.example.com/modem/0042", "--firmware-version", "7"},
           {
               {{"read-status"}, 0},
               {{"ping"}, 0},
               {{"get-identity"}, 0},
               {{"get-device-url"}, 0},
               {{"get-info"}, 0},
               {{"set-application-data", kUuid, "1"}, 0},
               {{"identify"}, 0},
               {{"command", "ping"}, 0},
               {{"command", "get-identity"}, 0},
               {{"command", "set-application-data", "00112233445566778899AABBCCDDEEFF07000000"}, 0},
               {{"request", "68690a"}, 0},
               {{"request", ""}, 0},
               // Far more than a terminal server passes on at once, both ways.
               {{"request", std::string(40000, 'a')}, 0},
               {{"request", "--text", "hello, modem"}, 0},
               {{"read-status"}, 0},
               {{"command", "ping", "00"}, 1},
               {{"command", "get-response"}, 0},
               {{"command", "send-request", "00"}, 1},
               {{"--debug", "ping"}, 0},
               {{"--debug", "get-identity"}, 0},
               {{"--debug", "request", "--text", "hi"}, 0},
               {{"--debug", "command", "identify", "00"}, 1},
               {{"command", "ping", "abc"}, 1},
           }});
}

TEST_F(Ser2netTest, FaultsFailAsTheyFailLocally) {
  const std::vector<Bench> benches = {
      {{"--fail", "get-info=4"}, {{{"get-info"}, 1}, {{"ping"}, 0}}},
      {{"--fail", "ping=1"}, {{{"ping"}, 1}, {{"--debug", "ping"}, 1}}},
      {{"--fail", "read-status=2"}, {{{"read-status"}, 1}}},
      {{"--fail", "12=3"}, {{{"identify"}, 1}}},
      {{"--fail", "set-application-data=0x100"}, {{{"set-application-data", kUuid, "1"}, 1}}},
      {{"--fail", "get-identity=0"}, {{{"get-identity"}, 1}}},
      {{"--url", "https://short.example"}, {{{"get-device-url"}, 1}}},
      {{"--fail", "request-connection=4"}, {{{"request", "00"}, 1}}},
      {{"--fail", "get-response=4"}, {{{"request", "00"}, 1}}},
      {{"--request-error", "0x0201"}, {{{"request", "6869"}, 1}, {{"read-status"}, 0}}},
      {{"--request-error", "0x0300"}, {{{"--debug", "request", "6869"}, 0}}},
      {{"--latency", "600"}, {{{"ping"}, 1}}},
      {{"--latency", "50"}, {{{"request", "--text", "slow"}, 0}}},
      {{"--events-before-answer", "3"}, {{{"request", "--text", "hi"}, 0}, {{"ping"}, 0}}},
      {{"--event-interval", "20"}, {{{"wait", "-t", "5000"}, 0}, {{"--debug", "wait"}, 0}}},
      {{"--event-interval", "0"}, {{{"wait", "-t", "100"}, 1}}},
  };
  for (const Bench& bench : benches) compare(bench);
}

TEST_F(Ser2netTest, AModemThatHangsUpIsADeviceThatWentAway) {
  compare({{"--hang-up-after", "0"}, {{{"ping"}, 1}}});
  compare({{"--hang-up-after", "2"}, {{{"ping"}, 0}, {{"identify"}, 0}, {{"get-info"}, 1}}});
}

}  // namespace
}  // namespace vantor
