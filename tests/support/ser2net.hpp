// A real ser2net terminal server for tests, started on free loopback ports
// with a generated configuration: for each device given, one rfc2217:// port
// (telnet with the com-port control option) and one socket:// port (raw TCP).
// It is ready once every port listens, and is stopped and its files removed
// when the fixture is destroyed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::testing {

class Ser2net final {
 public:
  // The installed ser2net program, or empty when there is none.
  static std::string program();

  // Starts ser2net bridging to `devices` (paths of serial devices). Check ok().
  explicit Ser2net(const std::vector<std::string>& devices);
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;
  ~Ser2net();

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // "rfc2217://127.0.0.1:PORT" and "socket://127.0.0.1:PORT" for device `index`.
  std::string rfc2217_url(std::size_t index) const;
  std::string socket_url(std::size_t index) const;

 private:
  bool start(const std::vector<std::string>& devices);
  void stop();

  std::string dir_;
  std::vector<std::uint16_t> ports_;  // rfc2217 and raw, per device
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace vantor::testing
