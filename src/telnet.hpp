// The client side of a telnet session (RFC 854) carrying a serial line with
// the com-port control option (RFC 2217), as pure code: bytes in, bytes out,
// no sockets. The session asks for binary transmission both ways (RFC 856),
// suppress-go-ahead both ways (RFC 858) and the com-port option, and sends the
// line settings right behind its option requests, so that nothing has to wait
// for the server's answers: a server processes the stream in order, and so
// sets the line before the first data byte reaches it.
//
// Whatever the server sends that is not data (option negotiation, commands,
// subnegotiations such as line-state and modem-state notifications and the
// acknowledgements of settings) is consumed here and never handed on as data.
// Everything the server can send is bounded: a subnegotiation longer than
// kMaxSubnegotiation bytes is dropped as it arrives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bytes.hpp"

namespace vantor::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

// The com-port option's commands, as the client sends them; the server's
// answers carry the same number plus kServerCommandOffset.
enum class ComPortCommand : std::uint8_t {
  SetBaudRate = 1,
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
};
inline constexpr std::uint8_t kServerCommandOffset = 100;

// The line settings sent: 8 data bits, no parity, 1 stop bit, hardware
// (RTS/CTS) flow control, DTR on.
inline constexpr std::uint8_t kDataSize8 = 8;
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kStopSize1 = 1;
inline constexpr std::uint8_t kControlHardwareFlow = 3;
inline constexpr std::uint8_t kControlDtrOn = 8;

// The longest subnegotiation kept; the com-port option's longest is 6 bytes.
inline constexpr std::size_t kMaxSubnegotiation = 64;

// Appends `data` to `out` with every byte equal to IAC doubled.
void escape(std::span<const std::uint8_t> data, Bytes& out);

// How much of `data` the first `sent` bytes of its escaped form carry: the
// data bytes sent, counting an IAC whose doubled form was cut after its first
// byte, and whether that second byte is still owed (it must go before
// anything else).
struct EscapedPrefix {
  std::size_t data_bytes = 0;
  bool owes_iac = false;
  friend bool operator==(const EscapedPrefix&, const EscapedPrefix&) = default;
};
EscapedPrefix escaped_prefix(std::span<const std::uint8_t> data, std::size_t sent);

class ClientSession final {
 public:
  // A session that will ask the server for `baud_rate`.
  explicit ClientSession(std::uint32_t baud_rate);

  // The bytes to send before any data: the option requests, then the line
  // settings. Call once, first.
  Bytes opening();

  // Takes bytes received from the server, in order, in pieces of any size:
  // appends the data bytes among them to `data` and consumes the rest.
  void receive(std::span<const std::uint8_t> bytes, Bytes& data);

  // The answers owed to the server for what receive() took (agreeing to or
  // refusing its option requests); empty when none. Each is handed out once.
  Bytes take_replies();

  // True, once, when the server has shown that the line speed was not set:
  // it answered the baud rate with another one, or refused the com-port
  // option. A server that never answers is taken to have set it.
  bool take_speed_refused();

 private:
  // The RFC 1143 states of one side of one option.
  enum class State : std::uint8_t { No, Yes, WantNo, WantYes };
  enum class Parse : std::uint8_t { Data, Iac, Option, Sub, SubIac };

  void take_byte(std::uint8_t byte, Bytes& data);
  void take_command(std::uint8_t command);
  void take_option(std::uint8_t command, std::uint8_t option);
  void on_will(std::uint8_t option, bool will);
  void on_do(std::uint8_t option, bool do_it);
  void end_subnegotiation();
  void send_command(std::uint8_t command, std::uint8_t option);
  void send_settings();
  void on_com_port_refused();

  const std::uint32_t baud_rate_;
  std::array<State, 256> ours_{};    // options this side performs
  std::array<State, 256> theirs_{};  // options the server performs
  Parse parse_ = Parse::Data;
  std::uint8_t command_ = 0;  // the verb of the option command being read
  Bytes sub_;                 // the subnegotiation being read, at most kMaxSubnegotiation
  bool sub_overlong_ = false;
  bool after_cr_ = false;         // the last data byte was a CR (NVT: a NUL after it is padding)
  bool settings_resent_ = false;  // the settings went again, to a late agreement
  bool speed_refused_ = false;
  bool speed_refusal_reported_ = false;
  Bytes replies_;
};

}  // namespace vantor::telnet
