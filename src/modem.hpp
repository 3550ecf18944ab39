// The typed device operations, each one command (or event wait) through the
// command protocol, and the network request exchange carried through the
// device. Every failure is a modem::Error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "command.hpp"
#include "duration.hpp"
#include "result.hpp"

namespace vantor {

// The device's request error codes.
enum class RequestErrorCode {
  Ok,
  Timeout,
  SecurityError,
  DisconnectionError,
  HandlerNotSet,
  HandlerTimeout,
  HandlerFailed,
};

// The code of exactly `value`, or empty for a value the tool does not know.
std::optional<RequestErrorCode> request_error_code_from_value(std::uint16_t value);
std::string_view name(RequestErrorCode code);

namespace modem {

struct ErrorKind {
  enum class Tag { Command, RequestError };
  Tag tag = Tag::Command;
  command::ErrorKind command;                       // Command only
  RequestErrorCode request = RequestErrorCode::Ok;  // RequestError only

  friend bool operator==(const ErrorKind&, const ErrorKind&) = default;
  // "Command(Transport(TimeoutError))", "RequestError(HandlerTimeout)"
  std::string debug() const;
};

struct Error {
  ErrorKind kind;
  std::string description;

  static Error from(command::Error error) {
    return Error{ErrorKind{ErrorKind::Tag::Command, error.kind}, std::move(error.description)};
  }

  const std::string& display() const { return description; }
  // Error { kind: Command(InvalidState), description: "Device returned invalid state error" }
  std::string debug() const;
};

}  // namespace modem

// Flags of the device's status word.
struct Status {
  bool network_connection = false;  // bit 0
  bool response = false;            // bit 1
  bool error = false;               // bit 2

  // Network Connection: true; Response: false; Error: false
  std::string display() const;
};

// The device's firmware information.
struct Info {
  std::uint32_t firmware_version = 0;
  std::uint32_t uptime_ms = 0;  // milliseconds since the device started

  // Firmware Version: 5; Uptime: 1000 ms
  std::string display() const;
};

// A request payload beyond this does not fit one frame behind its command number.
inline constexpr std::size_t kMaxRequestPayload = transport::kMaxFramePayload - 4;

class Modem final {
 public:
  explicit Modem(CommandProtocol protocol) : protocol_(std::move(protocol)) {}

  Result<Status, modem::Error> read_status();
  Result<void, modem::Error> ping();
  Result<Bytes, modem::Error> get_identity();
  // The device URL, each ill-formed UTF-8 sequence replaced by U+FFFD.
  Result<std::string, modem::Error> get_device_url();
  Result<Info, modem::Error> get_info();
  Result<void, modem::Error> set_application_data(const std::array<std::uint8_t, 16>& model_id,
                                                  std::uint32_t schema_version);
  Result<void, modem::Error> identify();
  // Any command with any payload; the response data unchanged.
  Result<Bytes, modem::Error> command(CommandId id, Bytes payload);
  Result<void, modem::Error> wait_for_event(Duration timeout);

  // Carries one network request through the device and returns its response.
  // A payload over kMaxRequestPayload is refused before any command is sent.
  Result<Bytes, modem::Error> request(Bytes payload);

  // Event waits of the request exchange.
  static constexpr Duration kConnectionTimeout = Duration::from_secs(30);
  static constexpr Duration kResponseReadyTimeout = Duration::from_secs(5);

 private:
  Result<Bytes, modem::Error> run(CommandId id, Bytes payload, std::size_t min_response_len);

  CommandProtocol protocol_;
};

}  // namespace vantor
