/*
 * Sets up and looks after the pseudo-terminal that the modem serves. Port::open creates the pair,
 * makes the slave raw, marks both ends close-on-exec and the master non-blocking, watches the
 * slave's path for closes and records the slave's device and inode. Those identify the port in
 * /proc/locks for lock_holder, while held_elsewhere scans each process's open descriptors under
 * /proc. Fd owns every descriptor, so an early return from open closes whatever was already
 * opened.
 */
#include "port.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

namespace vantor::vmodem {

std::string posix_error(const std::string& context, int err) {
  return context + ": " + std::strerror(err);
}

// The self check matters: reset() would otherwise close the very descriptor about to be taken
// over.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

// Hands the descriptor over without closing it and leaves this Fd at -1, so its destructor closes
// nothing.
int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// `get` and `set` name an fcntl pair, F_GETFD/F_SETFD or F_GETFL/F_SETFL, so the flags already set
// are kept and `flag` is added to them.
bool add_fd_flag(int fd, int get, int set, int flag) {
  const int flags = ::fcntl(fd, get);
  return flags >= 0 && ::fcntl(fd, set, flags | flag) == 0;
}

Result<void, std::string> make_raw(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return unexpected(posix_error("tcgetattr", errno));
  ::cfmakeraw(&settings);
  // On top of cfmakeraw's settings, CLOCAL ignores modem-control lines and CREAD keeps the
  // receiver on.
  settings.c_cflag |= CLOCAL | CREAD;
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
    return unexpected(posix_error("tcsetattr", errno));
  }
  return {};
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

Dir open_dir(const std::string& path) { return Dir(::opendir(path.c_str()), ::closedir); }

// Whether a process other than this one has `path` open. The close
// notifications cannot tell that by themselves: identical notifications that
// arrive together are merged into one.
bool held_elsewhere(const std::string& path) {
  // The modem's own hold on the slave is skipped, so only other processes count.
  const std::string self = std::to_string(::getpid());
  Dir processes = open_dir("/proc");
  if (!processes) return false;
  std::array<char, PATH_MAX> target{};
  while (const dirent* process = ::readdir(processes.get())) {
    if (!all_digits(process->d_name) || process->d_name == self) continue;
    const std::string fd_dir = std::string("/proc/") + process->d_name + "/fd/";
    Dir fds = open_dir(fd_dir);
    if (!fds) continue;  // gone, or another user's
    while (const dirent* fd = ::readdir(fds.get())) {
      const std::string link = fd_dir + fd->d_name;
      // readlink adds no terminating NUL, so the comparison uses the size it returns.
      const ssize_t size = ::readlink(link.c_str(), target.data(), target.size());
      if (size > 0 && std::string_view(target.data(), static_cast<std::size_t>(size)) == path) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

Result<Port, std::string> Port::open() {
  int master_fd = -1;
  int slave_fd = -1;
  std::array<char, PATH_MAX> name{};
  if (::openpty(&master_fd, &slave_fd, name.data(), nullptr, nullptr) != 0) {
    return unexpected(posix_error("cannot open a pseudo-terminal", errno));
  }
  Fd master(master_fd);
  Fd slave(slave_fd);
  if (!add_fd_flag(master_fd, F_GETFD, F_SETFD, FD_CLOEXEC) ||
      !add_fd_flag(slave_fd, F_GETFD, F_SETFD, FD_CLOEXEC) ||
      !add_fd_flag(master_fd, F_GETFL, F_SETFL, O_NONBLOCK)) {
    return unexpected(posix_error("fcntl", errno));
  }
  if (auto raw = make_raw(slave_fd); !raw) return unexpected(raw.error());
  Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // IN_CLOSE covers closes after reading only and after writing, by any process that opens the
  // path.
  if (!watch.valid() || ::inotify_add_watch(watch.get(), name.data(), IN_CLOSE) < 0) {
    return unexpected(posix_error("cannot watch the port", errno));
  }
  struct stat file {};
  // Device and inode are how /proc/locks names a file, so lock_holder compares against these two.
  if (::fstat(slave_fd, &file) != 0) return unexpected(posix_error("fstat", errno));
  return Port(std::move(master), std::move(slave), std::move(watch), name.data(), file.st_dev,
              file.st_ino);
}

void Port::take_close_notifications() {
  std::array<char, 4096> events{};
  // The watch is non-blocking, so the loop ends at the first read that finds nothing, taking every
  // queued notification in one call.
  while (::read(watch_.get(), events.data(), events.size()) > 0) {
  }
}

// Lines of /proc/locks read "1: FLOCK  ADVISORY  WRITE 1234 00:19:5 0 EOF":
// the holder's process id, then the file as major:minor (hexadecimal) of its
// file system and inode. Lines of waiting lockers ("1: -> FLOCK ...") are
// skipped.
std::optional<pid_t> Port::lock_holder() const {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    pid_t pid = 0;
    if (!(fields >> number >> kind) || kind == "->") continue;
    if (!(fields >> mode >> access >> pid >> file)) continue;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long inode = 0;
    // Major and minor are hexadecimal and the inode decimal; a line whose file field does not
    // parse that way is skipped.
    if (std::sscanf(file.c_str(), "%x:%x:%lu", &major_number, &minor_number, &inode) != 3) {
      continue;
    }
    if (major_number == major(device_) && minor_number == minor(device_) && inode == inode_) {
      return pid;
    }
  }
  return std::nullopt;
}

void Port::drop_unread() { ::tcflush(slave_.get(), TCIFLUSH); }

void Port::release_abandoned_exclusive_access() {
  // TIOCNXCL clears exclusive mode on the slave, and only when no other process has its path open.
  if (!held_elsewhere(path_)) ::ioctl(slave_.get(), TIOCNXCL);
}

Result<Link, std::string> Link::create(const std::string& target, const std::string& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0) {
    return unexpected(posix_error("cannot link " + path, errno));
  }
  return Link(target, path);
}

Link::~Link() {
  if (path_.empty()) return;
  std::array<char, PATH_MAX> target{};
  const ssize_t size = ::readlink(path_.c_str(), target.data(), target.size());
  // A link that is gone, or now points elsewhere, is left alone; only the one made here is
  // removed.
  if (size < 0 || std::string(target.data(), static_cast<std::size_t>(size)) != target_) return;
  ::unlink(path_.c_str());
}

}  // namespace vantor::vmodem
