// The port that the virtual modem serves: a pseudo-terminal pair. The tool
// opens the slave end by its path; the modem reads and writes the master end.
// The modem keeps its own hold on the slave end, so that the tool can open and
// close the port again and again without the master seeing a hang-up.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "result.hpp"

namespace vantor::vmodem {

// "context: system text for err", the one place where errno becomes text.
std::string posix_error(const std::string& context, int err);

// Owns one file descriptor; closes it when destroyed.
class Fd final {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

class Port final {
 public:
  // Opens a pseudo-terminal pair: the slave end raw (no echo, no translation),
  // the master end non-blocking, both closed on exec. Also watches the slave's
  // path for tools closing it.
  static Result<Port, std::string> open();

  const std::string& path() const { return path_; }
  int master() const { return master_.get(); }
  // Readable when a process has closed the port; then call
  // take_close_notifications().
  int close_watch() const { return watch_.get(); }

  // Takes the close notifications that made close_watch() readable.
  void take_close_notifications();
  // The process that holds an advisory lock (flock) on the port, if any. A
  // tool that locks the port holds the lock for its whole exchange.
  std::optional<pid_t> lock_holder() const;
  // Drops whatever the modem wrote that no tool has read.
  void drop_unread();
  // When no other process holds the port, gives up any exclusive access left
  // behind. A tool that dies before releasing the port would otherwise keep
  // everyone else out, because the modem's own hold means that the port is
  // never closed for good.
  void release_abandoned_exclusive_access();
  // Closes the master end: whoever has the port open sees the device go away.
  void hang_up() { master_.reset(); }

 private:
  Port(Fd master, Fd slave, Fd watch, std::string path, dev_t device, ino_t inode)
      : master_(std::move(master)),
        slave_(std::move(slave)),
        watch_(std::move(watch)),
        path_(std::move(path)),
        device_(device),
        inode_(inode) {}

  Fd master_;
  Fd slave_;
  Fd watch_;
  std::string path_;
  dev_t device_;  // the port's file, as locks name it
  ino_t inode_;
};

// A symbolic link to the port, removed when destroyed if it still points there.
class Link final {
 public:
  // Fails if `path` already exists: nothing of the user's is replaced.
  static Result<Link, std::string> create(const std::string& target, const std::string& path);

  Link(Link&& other) noexcept : target_(std::move(other.target_)), path_(std::move(other.path_)) {
    other.path_.clear();
  }
  Link& operator=(Link&&) = delete;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();

 private:
  Link(std::string target, std::string path) : target_(std::move(target)), path_(std::move(path)) {}

  std::string target_;
  std::string path_;  // empty once moved from
};

}  // namespace vantor::vmodem
