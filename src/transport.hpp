// The link to the device. Frames (a type byte, a 16-bit little-endian length
// and a payload) travel as lines of hexadecimal text ended by "\r\n". The
// `Transport` interface is all the command layer knows of it: send one command
// frame, receive the next response frame (dropping event frames met on the
// way), or wait for one event frame.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "duration.hpp"
#include "result.hpp"

namespace vantor::transport {

// The platform's category of an input/output failure; prints as its name.
enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

std::string_view name(IoErrorKind kind);

struct ErrorKind {
  enum class Tag { Unknown, IoError, TimeoutError, DecodingError, NoDeviceError };
  Tag tag = Tag::Unknown;
  IoErrorKind io = IoErrorKind::Other;  // meaningful for IoError only

  static constexpr ErrorKind io_error(IoErrorKind k) { return ErrorKind{Tag::IoError, k}; }
  friend constexpr bool operator==(const ErrorKind&, const ErrorKind&) = default;

  // "TimeoutError", "IoError(BrokenPipe)", ...
  std::string debug() const;
};

struct Error {
  ErrorKind kind;
  std::string description;

  static Error make(ErrorKind::Tag tag, std::string description) {
    return Error{ErrorKind{tag, IoErrorKind::Other}, std::move(description)};
  }

  // The display form: the description alone.
  const std::string& display() const { return description; }
  // Error { kind: IoError(BrokenPipe), description: "Broken pipe" }
  std::string debug() const;
};

// The largest payload one frame can carry: its length field has 16 bits.
inline constexpr std::size_t kMaxFramePayload = 65535;

class Transport {
 public:
  virtual ~Transport() = default;
  // Writes one command frame carrying exactly `payload` and returns once the
  // line has carried every byte. A payload over kMaxFramePayload is refused
  // before anything is written.
  virtual Result<void, Error> send(Bytes payload) = 0;
  // The payload of the next response frame; each line is awaited for at most
  // the response timeout (500 ms); event frames met on the way are dropped.
  virtual Result<Bytes, Error> receive() = 0;
  // Succeeds when the next line, awaited for at most `timeout`, is an event frame.
  virtual Result<void, Error> wait_for_event(Duration timeout) = 0;
};

// Sets the port's single read/write timeout.
class SetTimeout {
 public:
  virtual ~SetTimeout() = default;
  virtual Result<void, Error> set_timeout(Duration timeout) = 0;
};

}  // namespace vantor::transport
