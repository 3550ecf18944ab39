// The device side of the line protocol: what the virtual modem answers to the
// lines the host sends, from the state it keeps. It works on bytes alone (the
// port, the clock and the delays belong to the caller), so it runs without a
// pseudo-terminal.
//
// Host to device: a line of hexadecimal text (either case, whitespace anywhere)
// ended by a line feed, holding a frame of type 0x01 whose payload is a 32-bit
// little-endian command number followed by the command's payload. Device to
// host: a response frame "01" + length + status code + data, or an event frame
// "020000", in lowercase hexadecimal ended by "\r\n".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "command.hpp"

namespace vantor::vmodem {

// The device's verdict on a command: the first two bytes of every answer.
enum class StatusCode : std::uint16_t {
  Ok = 0,
  InvalidCommandId = 1,  // the command number is not 1 to 12
  InvalidSize = 2,       // the command's payload has the wrong size
  ParsingError = 3,      // the line is not a well-formed command frame
  InvalidState = 4,      // the command does not fit the request exchange's state
};

inline constexpr std::size_t kIdentitySize = 16;
inline constexpr std::size_t kApplicationDataSize = 20;  // UUID + u32 schema version
// Answer data must leave room for the status code in one 16-bit-length frame.
inline constexpr std::size_t kMaxAnswerData = 65535 - 2;
// A line longer than this is dropped unread and answered with ParsingError; the
// longest well-formed line (a full frame in hexadecimal) is about 128 KiB.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// The request error codes the tool knows: Ok, Timeout, SecurityError,
// DisconnectionError, HandlerNotSet, HandlerTimeout, HandlerFailed.
inline constexpr std::array<std::uint16_t, 7> kKnownRequestErrors = {0x0000, 0x0100, 0x0101, 0x0102,
                                                                     0x0200, 0x0201, 0x0202};

// Bits of the status word that ReadStatus returns.
inline constexpr std::uint32_t kStatusConnection = 0x1;
inline constexpr std::uint32_t kStatusResponse = 0x2;
inline constexpr std::uint32_t kStatusError = 0x4;

// What the device is and which faults it plays.
struct DeviceSettings {
  std::array<std::uint8_t, kIdentitySize> identity{};
  std::string device_url;  // sent as it is, any length up to kMaxAnswerData
  std::uint32_t firmware_version = 1;
  // Commands answered with this status code (and no data) instead of being
  // carried out; they change no state and send no event.
  std::map<CommandId, std::uint16_t> forced_status;
  // When set, every request fails with this request error code: no response is
  // held, the status word's error bit is set and GetError reports the code.
  // A code the tool does not know (not one of kKnownRequestErrors) leads the
  // tool on to fetch the response and close the connection once more: the
  // response is then held as well, and that second close is accepted.
  std::optional<std::uint16_t> request_error;
  unsigned events_before_answer = 0;  // unsolicited event frames before each answer
  // When set, the device answers this many lines and hangs up on the next one.
  std::optional<std::uint64_t> hang_up_after;
};

// What to do in reply to received bytes.
struct Reply {
  std::string output;    // whole lines to write to the host, in order
  bool hang_up = false;  // close the port: the host sees the device go away
  bool answered() const { return !output.empty(); }
};

class Device final {
 public:
  explicit Device(DeviceSettings settings);

  // Takes bytes as they arrive from the host, in any pieces. Every complete
  // line, up to and including its line feed, gets one answer (preceded by the
  // configured unsolicited events; followed by an event where the command
  // calls for one); blank lines are ignored. `uptime_ms` is the time since
  // the device started, reported by GetInfo modulo 2^32.
  // Once a Reply says hang_up, the device answers nothing more.
  Reply receive(std::string_view bytes, std::uint64_t uptime_ms);

  // The status word: kStatusConnection, kStatusResponse and kStatusError.
  std::uint32_t status_word() const;
  // The payload of the last accepted SetApplicationData, if any.
  const std::optional<Bytes>& application_data() const { return application_data_; }

 private:
  struct Answer {
    std::uint16_t status = 0;  // a StatusCode, or any code a fault option forces
    Bytes data;
    bool then_event = false;
  };

  static Answer status_only(StatusCode status);
  static Answer status_only(std::uint16_t status);  // no data, no event
  void handle_line(std::string_view line, std::uint64_t uptime_ms, Reply& reply);
  Answer answer_request(const Bytes& request, std::uint64_t uptime_ms);
  Answer carry_out(CommandId id, const Bytes& payload, std::uint64_t uptime_ms);
  Answer request_connection();
  Answer send_request(const Bytes& payload);
  Answer get_response() const;
  Answer close_connection();
  Answer get_info(std::uint64_t uptime_ms) const;
  Answer set_application_data(const Bytes& payload);
  void write_answer(const Answer& answer, Reply& reply) const;

  const DeviceSettings settings_;
  std::string line_;            // the line being gathered
  bool line_too_long_ = false;  // the current line passed kMaxLineBytes
  std::uint64_t lines_answered_ = 0;
  bool hung_up_ = false;

  // The request exchange. The outcome of a request stays readable after
  // CloseConnection, until the next RequestConnection.
  bool connected_ = false;
  bool request_sent_ = false;  // SendRequest accepted on this connection
  std::optional<Bytes> response_;
  std::optional<std::uint16_t> request_error_;
  bool second_close_allowed_ = false;  // the request failed with an unknown code

  std::optional<Bytes> application_data_;
};

// An unsolicited event frame as a line: "020000\r\n".
std::string event_line();
// A response frame as a line: status code and data in lowercase hexadecimal.
// `data` holds at most kMaxAnswerData bytes.
std::string answer_line(std::uint16_t status, const Bytes& data);

}  // namespace vantor::vmodem
