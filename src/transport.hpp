// The link to the device. Frames (a type byte, a 16-bit little-endian length
// and a payload) travel as lines of hexadecimal text ended by "\r\n". The
// `Transport` interface is all the command layer knows of it: send one command
// frame, receive the next response frame (dropping event frames met on the
// way), or wait for one event frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The byte-level operations that the line reader and the buffered writer are
// built on. Failures arrive already in this module's terms: a port that stays
// silent or busy for its whole timeout gives TimeoutError "Operation timed out",
// and one that hung up gives IoError(BrokenPipe) "Broken pipe". No operation
// waits longer than the channel's timeout without the link making progress.
class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // At least one byte read into `buffer`, or 0 at end of input.
  virtual Result<std::size_t, Error> read(std::span<std::uint8_t> buffer) = 0;
  // How many leading bytes of `bytes` were accepted (possibly fewer than all).
  virtual Result<std::size_t, Error> write(std::span<const std::uint8_t> bytes) = 0;
  // Returns once every written byte has left the channel. Bounded: when the
  // channel sends nothing for its whole timeout (the far end not reading, flow
  // control holding the line) it gives up with TimeoutError "Operation timed
  // out", leaving what was not sent queued for discard_output(). Any other
  // failure: IoError(Other) "flush failed".
  virtual Result<void, Error> flush() = 0;
  // Drops every byte that has arrived but was not read yet, so that the next
  // read returns only bytes that arrive after this call. Does not wait.
  virtual Result<void, Error> discard_input() = 0;
  // Drops every byte that was written but has not left yet: it is never sent.
  // Does not wait. The transport calls it after a failed send and on release.
  virtual Result<void, Error> discard_output() = 0;
};

}  // namespace vantor::transport

namespace vantor::serial {
class SerialPort;
}

namespace vantor::transport {

// One user of the shared open port. The port is closed, and its exclusive
// access given up, when the last wrapper holding it is destroyed.
class SerialPortWrapper final : public ByteChannel, public SetTimeout {
 public:
  explicit SerialPortWrapper(std::shared_ptr<serial::SerialPort> port);

  Result<std::size_t, Error> read(std::span<std::uint8_t> buffer) override;
  Result<std::size_t, Error> write(std::span<const std::uint8_t> bytes) override;
  Result<void, Error> flush() override;
  Result<void, Error> discard_input() override;
  Result<void, Error> discard_output() override;
  // Never fails.
  Result<void, Error> set_timeout(Duration timeout) override;

 private:
  std::shared_ptr<serial::SerialPort> port_;
};

// The size of the reader's and the writer's buffers.
inline constexpr std::size_t kBufferSize = 8192;

// The line of the largest valid frame (3 header bytes and kMaxFramePayload)
// as digits with its "\r\n": 131078 bytes.
inline constexpr std::size_t kLongestFrameLine = 2 * (3 + kMaxFramePayload) + 2;

// The longest line accepted from the device, line end included: 256 KiB,
// which leaves 131066 bytes for White_Space among the digits of the largest
// frame (a space after every pair of digits takes 65538). A device that
// streams without ending its lines (a wrong line speed, a firmware fault) is
// cut off here instead of filling memory.
inline constexpr std::size_t kMaxLineLength = std::size_t{256} * 1024;
static_assert(kMaxLineLength >= kLongestFrameLine + (3 + kMaxFramePayload),
              "room for a White_Space byte after every pair of digits of the largest frame");

// Gathers lines from a channel through a buffer of kBufferSize bytes. Bytes
// that arrived after the end of a line stay buffered for the next line.
class LineReader final {
 public:
  explicit LineReader(std::unique_ptr<ByteChannel> channel);

  // The bytes up to and including the next line feed, at most kMaxLineLength
  // of them. Reads the channel only when the buffer holds no whole line; each
  // read waits afresh. At end of input, what was gathered (possibly nothing)
  // is the line. A line that has not ended within kMaxLineLength bytes fails
  // with DecodingError "Line too long: no line end within 262144 bytes", as
  // soon as that many have arrived. On a failure, the part of the line
  // gathered so far is dropped.
  Result<Bytes, Error> read_until_newline();

  // Drops every byte that has arrived and was not handed out: the buffered
  // bytes and whatever waits in the channel.
  Result<void, Error> discard_waiting();

 private:
  std::unique_ptr<ByteChannel> channel_;
  // kBufferSize bytes, left uninitialised: only the pages a read fills are
  // ever touched.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;  // buffer_[begin_, end_) is not yet handed out
  std::size_t end_ = 0;
};

// Collects written bytes in a buffer of up to kBufferSize bytes on their way to a channel.
class BufferedWriter final {
 public:
  explicit BufferedWriter(std::unique_ptr<ByteChannel> channel);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;
  // Sends nothing more: drops what is still buffered and discards the
  // channel's untransmitted output, ignoring failures.
  ~BufferedWriter();

  // Buffers `bytes` when they fit the free space; otherwise writes the buffer
  // out first, and then buffers them, or, when they are kBufferSize bytes or
  // more, writes them straight to the channel, in full.
  Result<void, Error> write_all(std::span<const std::uint8_t> bytes);

  // Writes the buffer out in as many writes as the channel needs (a write that
  // accepts nothing is IoError(WriteZero) "failed to write the buffered data"),
  // then flushes the channel. On failure the unwritten bytes stay buffered.
  Result<void, Error> flush();

  // Drops what is still buffered and discards the channel's untransmitted
  // output: none of it will ever be sent.
  Result<void, Error> discard();

 private:
  Result<void, Error> write_out_buffer();
  Result<void, Error> write_through(std::span<const std::uint8_t> bytes);

  std::unique_ptr<ByteChannel> channel_;
  std::vector<std::uint8_t> buffer_;
};

// Refuses a payload too large for one frame: IoError(InvalidInput) "payload
// too large for one frame: N bytes (at most 65535)".
Result<void, Error> check_frame_payload(std::size_t size);

// The line text of the command frame carrying `payload` (type 0x01, 16-bit
// little-endian length, payload) in lowercase hexadecimal, without the line
// end. `payload` must hold at most kMaxFramePayload bytes.
std::string frame_text(const Bytes& payload);

// Decodes one received line: it must be UTF-8; every White_Space character is
// removed; the rest must be hexadecimal digit pairs. Failures: IoError(InvalidData),
// DecodingError "Odd number of digits" or "Invalid character 'c' at position n".
Result<Bytes, Error> decode_line(const Bytes& line);

// The payload of a decoded response frame, or nothing for an event frame,
// which the caller skips.
Result<std::optional<Bytes>, Error> response_payload(const Bytes& frame);

// Succeeds when a decoded frame is an event frame.
Result<void, Error> check_event(const Bytes& frame);

// The transport over a serial port.
class SerialTransport final : public Transport {
 public:
  // How long receive() waits for each line.
  static constexpr Duration kResponseTimeout = Duration::from_millis(500);
  // The port timeout from opening until the first receive or event wait.
  static constexpr Duration kOpenTimeout = Duration::from_millis(50);

  // Opens and configures the serial port at `path` and asserts DTR. When the
  // line speed cannot be set to 115200 baud, a warning goes to standard error
  // and opening goes on. Nothing is read, written or discarded on the port.
  // A `path` starting with rfc2217:// or socket:// names a port on another
  // machine instead (network_port.hpp); a malformed one fails with Unknown
  // and a description of what is wrong, before anything is sent.
  static Result<std::unique_ptr<SerialTransport>, Error> open(std::string_view path);

  // A transport over the given channels; open() passes three wrappers of one port.
  SerialTransport(std::unique_ptr<ByteChannel> reader_channel,
                  std::unique_ptr<ByteChannel> writer_channel,
                  std::unique_ptr<SetTimeout> timeout_control);

  // A payload over kMaxFramePayload is refused with IoError(InvalidInput)
  // before anything is written. Otherwise whatever has arrived from the device
  // and was not read yet is dropped first: nothing that came before a command
  // can be its answer. When writing or draining fails, the rest of the frame
  // is dropped and never sent, so the device can never get the whole command
  // of a send that was reported as failed.
  Result<void, Error> send(Bytes payload) override;
  Result<Bytes, Error> receive() override;
  Result<void, Error> wait_for_event(Duration timeout) override;

 private:
  Result<void, Error> write_frame(const Bytes& payload);
  Result<Bytes, Error> read_line();

  // Declared in reverse, so that destruction releases the reader, then the
  // writer (which discards what was not transmitted), then the timeout control.
  std::unique_ptr<SetTimeout> timeout_control_;
  BufferedWriter writer_;
  LineReader reader_;
};

}  // namespace vantor::transport
