/*
 * Spawns the program with standard input on /dev/null and standard output and error on pipes. A
 * thread per pipe drains it into a string, so the child never blocks on a full pipe. finish()
 * reaps the child, killing it once its wait runs out, then joins the readers, which end at end of
 * file, and hands the output over. The destructor calls finish() when the test did not.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace vantor::testing {

namespace {

void drain_into(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, std::optional<int> stdout_fd) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of the child except where dup2 places them onto standard
  // output and error.
  if (!stdout_fd && ::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(err, O_CLOEXEC) != 0) return;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd ? *stdout_fd : out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> environment = env;
  if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (!stdout_fd) {
    ::close(out[1]);
    out_fd_ = out[0];
    out_reader_ = std::thread([this] { drain_into(out_fd_, out_); });
  }
  ::close(err[1]);
  err_fd_ = err[0];
  err_reader_ = std::thread([this] { drain_into(err_fd_, err_); });
}

bool Process::wait_until_polling(std::chrono::milliseconds wait) const {
  const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    long number = -1;
    // The first field is the number of the system call the process is blocked in; when the read
    // yields no number, the loop tries again a millisecond later.
    if (std::ifstream(path) >> number && (number == SYS_poll || number == SYS_ppoll)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

Process::~Process() {
  if (!finished_) (void)finish(std::chrono::milliseconds(0));
}

Finished Process::finish(std::chrono::milliseconds wait) {
  finished_ = true;
  int raw_status = 0;
  bool exited = false;
  if (pid_ > 0) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // WNOHANG, checked every 2 ms, bounds the wait; past the deadline, SIGKILL and a blocking
    // waitpid still reap the child.
    while (!(exited = ::waitpid(pid_, &raw_status, WNOHANG) == pid_) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!exited) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &raw_status, 0);
    }
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  out_fd_ = err_fd_ = -1;
  Finished result{-1, std::move(out_), std::move(err_)};
  // A child killed by the SIGKILL above reports that signal, and status stays -1.
  if (exited && WIFEXITED(raw_status)) result.status = WEXITSTATUS(raw_status);
  if (WIFSIGNALED(raw_status)) result.signal = WTERMSIG(raw_status);
  return result;
}

int open_error_as_nobody(const std::string& path) {
  constexpr uid_t kNobody = 65534;
  constexpr int kCannotBecomeNobody = 255;
  // With the mode opened up, file permissions give no reason to fail, so a failure comes from what
  // the open itself meets, such as exclusive access.
  if (::chmod(path.c_str(), 0666) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // setgid must come first, since after setuid it is no longer allowed; a refused change exits
    // with the reserved code, which the caller turns into -1.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(kCannotBecomeNobody);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::_exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == kCannotBecomeNobody) return -1;
  // The child's exit status carries the open's errno, or 0 on success.
  return WEXITSTATUS(status);
}

Finished run(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  Process process(program, args, env);
  return process.finish();
}

}  // namespace vantor::testing
