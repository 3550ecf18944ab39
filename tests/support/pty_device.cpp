/*
 * Plays a device on the master of a pseudo-terminal. The test thread queues answers in pending_
 * and takes the program's bytes from received_. One server thread moves bytes between those
 * strings and the master. Both share mutex_ and signal changes through changed_. The test wakes
 * the server by writing a byte to a nonblocking pipe whenever what it should poll for changes:
 * bytes queued, reading toggled or a stop requested.
 */
#include "pty_device.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vantor::testing {
namespace {

bool make_raw(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

bool set_flags(int fd, int fd_flags, int status_flags) {
  const int fd_now = ::fcntl(fd, F_GETFD);
  const int status_now = ::fcntl(fd, F_GETFL);
  return fd_now >= 0 && status_now >= 0 && ::fcntl(fd, F_SETFD, fd_now | fd_flags) == 0 &&
         ::fcntl(fd, F_SETFL, status_now | status_flags) == 0;
}

}  // namespace

PtyDevice::PtyDevice() {
  int master = -1;
  int slave = -1;
  std::array<char, 256> name{};
  if (::openpty(&master, &slave, name.data(), nullptr, nullptr) != 0) {
    error_ = std::string("openpty: ") + std::strerror(errno);
    return;
  }
  serial::FileDescriptor master_fd(master);
  slave_ = serial::FileDescriptor(slave);
  slave_path_ = name.data();
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = std::string("pipe2: ") + std::strerror(errno);
    return;
  }
  wake_read_ = serial::FileDescriptor(wake[0]);
  wake_write_ = serial::FileDescriptor(wake[1]);
  // The master is nonblocking, so the server's reads and writes never stall, even while the lock
  // is held; the slave stays blocking.
  if (!make_raw(master) || !make_raw(slave) || !set_flags(master, FD_CLOEXEC, O_NONBLOCK) ||
      !set_flags(slave, FD_CLOEXEC, 0)) {
    error_ = std::string("configuring the pseudo-terminal: ") + std::strerror(errno);
    return;
  }
  // master_ is set only once every step has succeeded, just before the server thread starts.
  master_ = std::move(master_fd);
  server_ = std::thread([this] { serve(); });
}

PtyDevice::~PtyDevice() { stop(); }

void PtyDevice::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The wake byte makes the server's unbounded poll return, so it sees stopping_.
  if (wake_write_.valid()) (void)!::write(wake_write_.get(), "x", 1);
  if (server_.joinable()) server_.join();
}

std::optional<std::string> PtyDevice::read_line(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, wait, [&] { return received_.find('\n') != std::string::npos; })) {
    return std::nullopt;
  }
  const std::size_t end = received_.find('\n') + 1;
  std::string line = received_.substr(0, end);
  received_.erase(0, end);
  return line;
}

std::optional<std::string> PtyDevice::read_bytes(std::size_t count,
                                                 std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, wait, [&] { return received_.size() >= count; }))
    return std::nullopt;
  std::string bytes = received_.substr(0, count);
  received_.erase(0, count);
  return bytes;
}

std::string PtyDevice::take_received() {
  std::lock_guard lock(mutex_);
  return std::exchange(received_, std::string());
}

void PtyDevice::write(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    pending_.append(bytes);
  }
  (void)!::write(wake_write_.get(), "x", 1);
}

void PtyDevice::write_line(std::string_view line) { write(std::string(line) + "\r\n"); }

bool PtyDevice::wait_written(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // The wait also ends when the master is done, but then the result is false unless the queue is
  // empty.
  return changed_.wait_for(lock, wait, [&] { return pending_.empty() || master_done_; }) &&
         pending_.empty();
}

void PtyDevice::set_reading(bool reading) {
  {
    std::lock_guard lock(mutex_);
    reading_ = reading;
  }
  (void)!::write(wake_write_.get(), "x", 1);
}

void PtyDevice::hang_up() {
  (void)wait_written();
  // The server is stopped before master_ is reset, so the thread never polls a closed descriptor.
  stop();
  master_ = serial::FileDescriptor();
  std::lock_guard lock(mutex_);
  master_done_ = true;
  changed_.notify_all();
}

void PtyDevice::serve() {
  for (;;) {
    short master_events = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (!master_done_) {
        master_events =
            static_cast<short>((reading_ ? POLLIN : 0) | (pending_.empty() ? 0 : POLLOUT));
      }
    }
    std::array<pollfd, 2> fds{{{wake_read_.get(), POLLIN, 0}, {master_.get(), master_events, 0}}};
    const nfds_t count = master_events != 0 ? 2 : 1;
    // A timeout of -1 waits without limit; a wake byte is what ends each wait early.
    if (::poll(fds.data(), count, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) {
      char drained[64];
      // The pipe is nonblocking, so draining stops once it is empty.
      while (::read(wake_read_.get(), drained, sizeof drained) > 0) {
      }
    }
    // A hang-up or error is handled as input, so serve_input's read sees it and sets master_done_.
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) serve_input();
    if (count == 2 && (fds[1].revents & POLLOUT) != 0) serve_output();
  }
}

void PtyDevice::serve_input() {
  std::array<char, 65536> chunk;
  const ssize_t count = ::read(master_.get(), chunk.data(), chunk.size());
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
  std::lock_guard lock(mutex_);
  // A read of 0 or a hard error marks the master done, after which the server no longer polls it.
  if (count <= 0) {
    master_done_ = true;
  } else {
    received_.append(chunk.data(), static_cast<std::size_t>(count));
  }
  changed_.notify_all();
}

void PtyDevice::serve_output() {
  std::lock_guard lock(mutex_);
  const ssize_t count = ::write(master_.get(), pending_.data(), pending_.size());
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (count < 0) {
    master_done_ = true;
  } else {
    // A short write erases only what was accepted; the rest waits for the next POLLOUT.
    pending_.erase(0, static_cast<std::size_t>(count));
  }
  changed_.notify_all();
}

}  // namespace vantor::testing
