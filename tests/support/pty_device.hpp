// A device on a pseudo-terminal, for tests. The code under test opens the
// slave by its path; the test plays the device on the master: it reads the
// program's lines and writes answers. A background thread keeps reading the
// master and writes queued answers to it, so that neither side stalls on the
// pseudo-terminal's small buffers, however long a line is. Every wait is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "serial_port.hpp"

namespace vantor::testing {

class PtyDevice final {
 public:
  // Long enough for a loaded machine; a wait that runs out means a broken build.
  static constexpr std::chrono::milliseconds kWait{5000};

  // Opens a pseudo-terminal pair and makes both sides raw, so that nothing is
  // echoed or translated. Check ok() before use.
  PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;
  ~PtyDevice();

  // False when the pair could not be opened; error() then says why.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The path for the program to open, e.g. "/dev/pts/3".
  const std::string& slave_path() const { return slave_path_; }

  // The next line from the program, up to and including its "\n", once it has
  // arrived; nothing when no whole line arrived within `wait` (a partial line
  // stays for the next call).
  std::optional<std::string> read_line(std::chrono::milliseconds wait = kWait);

  // Exactly the next `count` bytes from the program, once they have arrived;
  // nothing when they did not arrive within `wait`.
  std::optional<std::string> read_bytes(std::size_t count, std::chrono::milliseconds wait = kWait);

  // Everything received and not yet taken, without waiting.
  std::string take_received();

  // Queues bytes for the program; they are written to the master as it
  // accepts them. Returns at once.
  void write(std::string_view bytes);
  // Queues `line` followed by "\r\n".
  void write_line(std::string_view line);
  // True once every queued byte has been written to the master.
  bool wait_written(std::chrono::milliseconds wait = kWait);

  // While off, the device leaves the program's bytes unread, so that the
  // program's writes soon find the line full. On by default.
  void set_reading(bool reading);

  // Unplugs the device: writes out what is queued (waiting at most kWait),
  // then closes the master, which hangs the slave up. Reading and writing
  // afterwards only see what had arrived before.
  void hang_up();

 private:
  void serve();
  void serve_input();
  void serve_output();
  void stop();

  serial::FileDescriptor master_;
  serial::FileDescriptor slave_;  // held open so that the master never sees a hang-up
  serial::FileDescriptor wake_read_;
  serial::FileDescriptor wake_write_;
  std::string slave_path_;
  std::string error_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;  // from the program, not yet taken
  std::string pending_;   // for the program, not yet written
  bool stopping_ = false;
  bool reading_ = true;
  bool master_done_ = false;  // the master failed or reached its end
  std::thread server_;
};

}  // namespace vantor::testing
