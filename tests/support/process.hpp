// Runs a built program as a child process with a given argument list and
// environment, capturing its standard output and standard error. Every wait is
// bounded, so a program that hangs fails the test instead of hanging it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantor::testing {

struct Finished {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
  int signal = 0;  // the signal that ended the program, or 0
};

class Process final {
 public:
  // Starts `program` with `args` (not including the program itself) and the
  // environment `env` ("NAME=value" entries) plus PATH. When `stdout_fd` is set,
  // standard output goes there instead of being captured.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}, std::optional<int> stdout_fd = std::nullopt);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }

  // Waits until the program is blocked waiting for its port or streams (in
  // poll), for at most `wait`; false when it never got there. A test uses this
  // to act at a known point of the program, e.g. to hang up only once a
  // request has been sent in full and the answer is being awaited.
  bool wait_until_polling(std::chrono::milliseconds wait = std::chrono::seconds(10)) const;

  // Waits for the program to end (killing it after `wait`) and returns what it
  // printed and its exit status.
  Finished finish(std::chrono::milliseconds wait = std::chrono::seconds(20));

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::thread out_reader_;
  std::thread err_reader_;
  bool finished_ = false;
};

// Opens `path` for reading and writing as the unprivileged user nobody (root
// passes exclusive access) and closes it again: 0 when that worked, else the
// errno; -1 when the user cannot be taken on. Makes `path` world-writable.
int open_error_as_nobody(const std::string& path);

// Runs a program to its end with nothing to talk to.
Finished run(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {});

}  // namespace vantor::testing
