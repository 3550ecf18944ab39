/*
 * Starts a real ser2net process for tests. The constructor makes a temporary directory, then start
 * writes a YAML configuration with two loopback listeners per device, spawns ser2net in the
 * foreground with its output sent to a log, and polls the kernel's TCP table until every port
 * listens. A failed start is followed by stop and a fresh attempt, up to kAttempts times, and
 * error_ keeps only the last failure. ports_ holds two entries per device, which the URL accessors
 * index, and the destructor stops the process and deletes the directory.
 */
#include "ser2net.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "loopback_server.hpp"

extern char** environ;

namespace vantor::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a loaded machine; running out means something is broken.
constexpr std::chrono::milliseconds kStartWait{10000};
constexpr int kAttempts = 3;

// Whether 127.0.0.1:`port` is in the listening state, from the kernel's table.
bool listening(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

// Gives an empty string when the file cannot be opened.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Candidates are checked in this order, and the first executable one wins.
std::string Ser2net::program() {
  for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

Ser2net::Ser2net(const std::vector<std::string>& devices) {
  char dir_template[] = "/tmp/vantor-ser2net-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    error_ = "cannot make a directory for ser2net";
    return;
  }
  dir_ = dir_template;
  // A port found free may be taken again before ser2net binds it: try anew.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    error_.clear();
    // stop reaps a process left running by a timed-out attempt before the next try; after a spawn
    // failure pid_ is already -1, so stop does nothing.
    if (start(devices)) return;
    stop();
  }
}

Ser2net::~Ser2net() {
  stop();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

bool Ser2net::start(const std::vector<std::string>& devices) {
  ports_.clear();
  std::ofstream config(dir_ + "/ser2net.yaml");
  for (std::size_t i = 0; i < devices.size(); ++i) {
    for (int side = 0; side < 2; ++side) {
      std::uint16_t port = unused_loopback_port();
      // Draws again until the port differs from every one already chosen in this attempt, so that
      // no two listeners share a port.
      while (std::find(ports_.begin(), ports_.end(), port) != ports_.end()) {
        port = unused_loopback_port();
      }
      ports_.push_back(port);
    }
    // Device i owns slots 2i and 2i+1; for example, device 1 uses ports_[2] for rfc2217 and
    // ports_[3] for raw.
    const std::uint16_t rfc2217 = ports_[2 * i];
    const std::uint16_t raw = ports_[2 * i + 1];
    const std::string connector = "serialdev," + devices[i] + ",115200n81,local";
    config << "connection: &rfc2217_" << i << "\n"
           << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217 << "\n"
           << "  connector: " << connector << "\n"
           << "connection: &raw_" << i << "\n"
           << "  accepter: tcp,127.0.0.1," << raw << "\n"
           << "  connector: " << connector << "\n";
  }
  // Flushes the configuration to disk before ser2net reads it.
  config.close();

  const std::string log = dir_ + "/ser2net.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Runs after fd 1 is opened, so standard error goes to the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const std::string program_path = program();
  const std::string pid_file = dir_ + "/ser2net.pid";
  const std::string config_file = dir_ + "/ser2net.yaml";
  // -n: stay in the foreground; -u: no lock files in the system's lock directory.
  std::vector<const char*> argv{program_path.c_str(), "-n",   "-u", "-P", pid_file.c_str(), "-c",
                                config_file.c_str(),  nullptr};
  const int spawned = ::posix_spawn(&pid_, program_path.c_str(), &actions, nullptr,
                                    const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    error_ = "cannot start " + program_path;
    return false;
  }

  const auto deadline = Clock::now() + kStartWait;
  for (;;) {
    bool all = true;
    for (std::uint16_t port : ports_) all = all && listening(port);
    if (all) return true;
    // With WNOHANG this returns pid_ only once the child has exited, and it reaps the child, so
    // pid_ is cleared and stop will not signal a reused id.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "ser2net ended at once: " + read_file(log);
      return false;
    }
    // On timeout pid_ stays set, so the caller's stop ends the process.
    if (Clock::now() >= deadline) {
      error_ = "ser2net did not listen on its ports in time: " + read_file(log);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Sends SIGTERM and waits up to 5 s, then sends SIGKILL and blocks; either way the child is
// reaped.
void Ser2net::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (::waitpid(pid_, nullptr, WNOHANG) != pid_) {
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

std::string Ser2net::rfc2217_url(std::size_t index) const {
  // at() throws std::out_of_range when index has no ports.
  return "rfc2217://127.0.0.1:" + std::to_string(ports_.at(2 * index));
}

std::string Ser2net::socket_url(std::size_t index) const {
  return "socket://127.0.0.1:" + std::to_string(ports_.at(2 * index + 1));
}

}  // namespace vantor::testing
