/*
 * Carries command and event frames between the program and a device over a serial or network port,
 * as lines of hexadecimal text. SerialTransport::open builds one shared port and wraps it three
 * times: one wrapper becomes the LineReader's channel, one the BufferedWriter's channel, and one
 * the timeout control. A send checks the payload size, drops unread input, then writes the hex
 * line through the buffered writer and flushes it. A receive reads lines, decodes each one and
 * parses it as a frame until a response frame turns up. Port and I/O failures are mapped into this
 * module's Error kinds on the way.
 */
#include "transport.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "hex.hpp"
#include "network_port.hpp"
#include "port_url.hpp"
#include "serial_port.hpp"
#include "text.hpp"

namespace vantor::transport {
namespace {

constexpr std::uint8_t kCommandFrame = 0x01;
constexpr std::uint8_t kEventFrame = 0x02;
// One type byte and two little-endian length bytes come before every payload.
constexpr std::size_t kFrameHeaderSize = 3;
constexpr std::uint32_t kLineSpeed = 115200;
constexpr const char* kBaudRateWarning =
    "Could not set baudrate. This is normal if talking to a virtual modem.\n";

Error io_error(IoErrorKind kind, std::string description) {
  return Error{ErrorKind::io_error(kind), std::move(description)};
}

Error decoding_error(std::string description) {
  return Error::make(ErrorKind::Tag::DecodingError, std::move(description));
}

// A failure of opening or configuring the port.
Error from_port_error(serial::Error error) {
  using Kind = serial::Error::Kind;
  // Every kind except Io is fully mapped here; Io falls through so that its platform category can
  // pick a more specific tag below.
  switch (error.kind) {
    case Kind::NoDevice:
      return Error::make(ErrorKind::Tag::NoDeviceError, std::move(error.description));
    case Kind::InvalidInput:
    case Kind::Unknown:
      return Error::make(ErrorKind::Tag::Unknown, std::move(error.description));
    case Kind::Io:
      break;
  }
  // A missing device and a timeout get their own tags; every other Io category stays an IoError
  // carrying its category.
  if (error.io == IoErrorKind::NotFound) {
    return Error::make(ErrorKind::Tag::NoDeviceError, std::move(error.description));
  }
  if (error.io == IoErrorKind::TimedOut) {
    return Error::make(ErrorKind::Tag::TimeoutError, std::move(error.description));
  }
  return io_error(error.io, std::move(error.description));
}

// A failure of reading, writing or draining.
Error from_io_failure(serial::IoFailure failure) {
  // A timed-out read, write or drain becomes TimeoutError; anything else keeps its I/O category.
  if (failure.kind == IoErrorKind::TimedOut) {
    return Error::make(ErrorKind::Tag::TimeoutError, std::move(failure.description));
  }
  return io_error(failure.kind, std::move(failure.description));
}

// Adapts the port's drain and discard results into this module's Error type; a success passes
// through unchanged.
Result<void, Error> converted(Result<void, serial::IoFailure> done) {
  if (!done) return unexpected(from_io_failure(std::move(done).error()));
  return {};
}

// Writes all of `bytes`, in as many writes as the channel needs; returns how
// many were written before a failure, if any.
std::pair<std::size_t, Result<void, Error>> write_fully(ByteChannel& channel,
                                                        std::span<const std::uint8_t> bytes) {
  // Each pass offers only the bytes not yet accepted; a short write just leads to another pass.
  std::size_t written = 0;
  while (written < bytes.size()) {
    auto accepted = channel.write(bytes.subspan(written));
    if (!accepted) return {written, unexpected(std::move(accepted).error())};
    // A write that accepts nothing would loop forever, so it is reported as WriteZero, along with
    // the count already written.
    if (*accepted == 0) {
      return {written,
              unexpected(io_error(IoErrorKind::WriteZero, "failed to write the buffered data"))};
    }
    // The min keeps the count within the span even if a channel reports more bytes accepted than
    // it was offered.
    written += std::min(*accepted, bytes.size() - written);
  }
  return {written, {}};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  // A view over the text's own storage, with no copy: it is only valid while `text` lives.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The line without any White_Space character; `line` must be valid UTF-8.
std::string without_white_space(std::string_view line) {
  // Removing characters can only shrink the text, so an output as large as the input is always
  // enough; it is trimmed at the end.
  std::string kept(line.size(), '\0');
  char* out = kept.data();
  for (std::size_t pos = 0; pos < line.size();) {
    // An ASCII byte is its own code point: no decoding needed.
    if (static_cast<unsigned char>(line[pos]) < 0x80) {
      if (!text::is_ascii_white_space(line[pos])) *out++ = line[pos];
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    // next_code_point advances `pos` past the whole multi-byte sequence, so `pos - start` is its
    // length in bytes; a White_Space character is skipped by not copying it.
    if (text::is_white_space(text::next_code_point(line, pos))) continue;
    std::memcpy(out, line.data() + start, pos - start);
    out += pos - start;
  }
  kept.resize(static_cast<std::size_t>(out - kept.data()));
  return kept;
}

}  // namespace

std::string_view name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::ConnectionRefused:
      return "ConnectionRefused";
    case IoErrorKind::ConnectionReset:
      return "ConnectionReset";
    case IoErrorKind::ConnectionAborted:
      return "ConnectionAborted";
    case IoErrorKind::NotConnected:
      return "NotConnected";
    case IoErrorKind::AddrInUse:
      return "AddrInUse";
    case IoErrorKind::AddrNotAvailable:
      return "AddrNotAvailable";
    case IoErrorKind::BrokenPipe:
      return "BrokenPipe";
    case IoErrorKind::AlreadyExists:
      return "AlreadyExists";
    case IoErrorKind::WouldBlock:
      return "WouldBlock";
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::InvalidData:
      return "InvalidData";
    case IoErrorKind::TimedOut:
      return "TimedOut";
    case IoErrorKind::WriteZero:
      return "WriteZero";
    case IoErrorKind::Interrupted:
      return "Interrupted";
    case IoErrorKind::Unsupported:
      return "Unsupported";
    case IoErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case IoErrorKind::OutOfMemory:
      return "OutOfMemory";
    case IoErrorKind::Other:
      return "Other";
  }
  // Reached only for a value outside the listed enumerators.
  return "Other";
}

std::string ErrorKind::debug() const {
  switch (tag) {
    case Tag::Unknown:
      return "Unknown";
    case Tag::IoError:
      // The I/O category is shown only for IoError, where it has a meaning, e.g.
      // "IoError(BrokenPipe)".
      return "IoError(" + std::string(name(io)) + ")";
    case Tag::TimeoutError:
      return "TimeoutError";
    case Tag::DecodingError:
      return "DecodingError";
    case Tag::NoDeviceError:
      return "NoDeviceError";
  }
  return "Unknown";
}

std::string Error::debug() const {
  // The system's texts are expected to be UTF-8; anything else is shown, not trusted.
  const std::string shown =
      text::validate_utf8(description) ? text::utf8_lossy(description) : description;
  return "Error { kind: " + kind.debug() + ", description: " + text::debug_quote(shown) + " }";
}

SerialPortWrapper::SerialPortWrapper(std::shared_ptr<serial::SerialPort> port)
    : port_(std::move(port)) {}

Result<std::size_t, Error> SerialPortWrapper::read(std::span<std::uint8_t> buffer) {
  auto count = port_->read(buffer);
  if (!count) return unexpected(from_io_failure(std::move(count).error()));
  return *count;
}

Result<std::size_t, Error> SerialPortWrapper::write(std::span<const std::uint8_t> bytes) {
  auto count = port_->write(bytes);
  if (!count) return unexpected(from_io_failure(std::move(count).error()));
  return *count;
}

Result<void, Error> SerialPortWrapper::flush() { return converted(port_->drain()); }

Result<void, Error> SerialPortWrapper::discard_input() { return converted(port_->discard_input()); }

Result<void, Error> SerialPortWrapper::discard_output() {
  return converted(port_->discard_output());
}

Result<void, Error> SerialPortWrapper::set_timeout(Duration timeout) {
  // The port call returns nothing to check, so this always succeeds.
  port_->set_timeout(timeout);
  return {};
}

LineReader::LineReader(std::unique_ptr<ByteChannel> channel) : channel_(std::move(channel)) {}

Result<Bytes, Error> LineReader::read_until_newline() {
  Bytes line;
  for (;;) {
    // The buffer is refilled only after every buffered byte has been handed out, so leftover bytes
    // from the previous read are used first.
    if (begin_ == end_) {
      // Taken at the first read, after what sending a command allocates, so
      // that those small blocks stay together below it.
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
      auto count = channel_->read(std::span(buffer_.get(), kBufferSize));
      if (!count) return unexpected(std::move(count).error());
      // End of input ends the line early: the bytes gathered so far, or an empty line, are
      // returned.
      if (*count == 0) return line;
      begin_ = 0;
      // The min keeps `end_` inside the buffer even if a channel reports more bytes than it was
      // given room for.
      end_ = std::min(*count, kBufferSize);
    }
    const std::uint8_t* first = buffer_.get() + begin_;
    const std::uint8_t* last = buffer_.get() + end_;
    const auto newline = std::find(first, last, std::uint8_t{'\n'});
    // Bytes are taken up to and including the line feed; if there is none, the whole rest of the
    // buffer is taken and the loop reads again.
    const auto taken_end = newline == last ? last : newline + 1;
    const auto taken = static_cast<std::size_t>(taken_end - first);
    // `begin_` moves forward before the length check, so on a too-long line the bytes just taken
    // are dropped, not kept for the next call.
    begin_ += taken;
    // Written as a subtraction so it cannot overflow, since `line` never exceeds kMaxLineLength.
    // For example, with 262000 bytes gathered, taking 200 more fails because 200 > 144.
    if (taken > kMaxLineLength - line.size()) {
      return unexpected(decoding_error("Line too long: no line end within " +
                                       std::to_string(kMaxLineLength) + " bytes"));
    }
    line.insert(line.end(), first, taken_end);
    if (newline != last) return line;
  }
}

Result<void, Error> LineReader::discard_waiting() {
  // Resetting both indices makes the buffered bytes count as handed out, so the next read goes to
  // the channel.
  begin_ = end_ = 0;
  return channel_->discard_input();
}

// The buffer grows as bytes come (a command line is short), up to kBufferSize.
BufferedWriter::BufferedWriter(std::unique_ptr<ByteChannel> channel)
    : channel_(std::move(channel)) {}

BufferedWriter::~BufferedWriter() {
  // A destructor must not throw, so any exception is swallowed as well as the returned error.
  try {
    (void)discard();  // a failure here has nobody to go to
  } catch (...) {
  }
}

Result<void, Error> BufferedWriter::write_all(std::span<const std::uint8_t> bytes) {
  // Example: with 8000 bytes buffered and 500 arriving, 8500 > 8192, so the 8000 are written out
  // first and the 500 are then buffered.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto written = write_out_buffer(); !written) return written;
  }
  // A block at least as large as the buffer goes straight to the channel once the buffer is empty,
  // in order, behind the older bytes.
  if (bytes.size() >= kBufferSize) return write_fully(*channel_, bytes).second;
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Result<void, Error> BufferedWriter::flush() {
  // Nothing is flushed unless the whole buffer reached the channel first.
  if (auto written = write_out_buffer(); !written) return written;
  return channel_->flush();
}

Result<void, Error> BufferedWriter::discard() {
  buffer_.clear();
  return channel_->discard_output();
}

Result<void, Error> BufferedWriter::write_out_buffer() {
  auto [written, result] = write_fully(*channel_, buffer_);
  // Only the bytes that were accepted are erased, so after a failure the unwritten tail stays at
  // the front of the buffer.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(written));
  return std::move(result);
}

std::string frame_text(const Bytes& payload) {
  // Example: a 300-byte payload has length 0x012c, so the header is 01 2c 01 and the line starts
  // "012c01", followed by 600 payload digits: 606 characters in all.
  const std::uint8_t header[kFrameHeaderSize] = {
      kCommandFrame, static_cast<std::uint8_t>(payload.size() & 0xff),
      static_cast<std::uint8_t>((payload.size() >> 8) & 0xff)};
  std::string text;
  text.reserve(2 * (kFrameHeaderSize + payload.size()));
  hex::append_lower(text, header);
  hex::append_lower(text, payload);
  return text;
}

Result<Bytes, Error> decode_line(const Bytes& line) {
  const std::string_view raw(reinterpret_cast<const char*>(line.data()), line.size());
  if (text::validate_utf8(raw)) {
    return unexpected(io_error(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  auto decoded = hex::decode(without_white_space(raw));
  if (decoded) return std::move(*decoded);
  const hex::DecodeError& error = decoded.error();
  // Apart from an odd digit count, a decode error gives the offending character and its position
  // in the text after White_Space was removed.
  if (error.kind == hex::DecodeError::Kind::OddLength) {
    return unexpected(decoding_error("Odd number of digits"));
  }
  return unexpected(decoding_error("Invalid character " +
                                   text::debug_char(static_cast<char32_t>(error.c)) +
                                   " at position " + std::to_string(error.index)));
}

Result<std::optional<Bytes>, Error> response_payload(const Bytes& frame) {
  if (frame.empty()) return unexpected(decoding_error("Invalid frame received"));
  // An event frame is recognised by its first byte alone, before any length check.
  if (frame[0] == kEventFrame) return std::optional<Bytes>();
  if (frame.size() < kFrameHeaderSize) return unexpected(decoding_error("Invalid frame received"));
  if (frame[0] != kCommandFrame) return unexpected(decoding_error("Invalid response received"));
  // Little-endian: bytes 2c 01 give 0x012c, which is 300.
  const std::size_t length = frame[1] | (std::size_t{frame[2]} << 8);
  // Only a frame shorter than its stated length is refused; bytes past the payload are ignored.
  // For example, 01 02 00 aa bb cc yields aa bb.
  if (frame.size() < kFrameHeaderSize + length) {
    return unexpected(decoding_error("Frame length doesn't match content's length"));
  }
  const auto payload_begin = frame.begin() + kFrameHeaderSize;
  return std::optional<Bytes>(std::in_place, payload_begin,
                              payload_begin + static_cast<std::ptrdiff_t>(length));
}

Result<void, Error> check_event(const Bytes& frame) {
  if (frame.empty()) return unexpected(decoding_error("Invalid frame received"));
  if (frame[0] != kEventFrame) return unexpected(decoding_error("Invalid response received"));
  return {};
}

namespace {

// A transport over a port on another machine; the same three users of one port.
Result<std::unique_ptr<SerialTransport>, Error> open_network(const port_url::NetworkPort& where) {
  // A callback passed here prints the baud-rate warning to standard error, as the serial path
  // does.
  auto port = network::NetworkPort::open(where, kLineSpeed, SerialTransport::kOpenTimeout,
                                         [] { std::fputs(kBaudRateWarning, stderr); });
  if (!port) return unexpected(std::move(port).error());
  std::shared_ptr<network::NetworkPort> shared = std::move(*port);
  // One port shared three ways, in constructor order: reader channel, writer channel, timeout
  // control.
  return std::make_unique<SerialTransport>(std::make_unique<network::NetworkPortWrapper>(shared),
                                           std::make_unique<network::NetworkPortWrapper>(shared),
                                           std::make_unique<network::NetworkPortWrapper>(shared));
}

}  // namespace

Result<std::unique_ptr<SerialTransport>, Error> SerialTransport::open(std::string_view path) {
  auto network_port = port_url::parse(path);
  // A path that looks like a network URL but is malformed fails here with Unknown; a plain path
  // yields an empty optional and is opened as a serial port.
  if (!network_port) return unexpected(Error::make(ErrorKind::Tag::Unknown, network_port.error()));
  if (*network_port) return open_network(**network_port);
  auto port = serial::SerialPort::open(path, kOpenTimeout);
  if (!port) return unexpected(from_port_error(std::move(port).error()));
  // A failed baud-rate change only warns; opening goes on.
  if (!port->set_baud_rate(kLineSpeed)) std::fputs(kBaudRateWarning, stderr);
  // On failure the port goes out of scope here, which closes it.
  if (auto dtr = port->assert_dtr(); !dtr) return unexpected(from_port_error(dtr.error()));
  auto shared = std::make_shared<serial::SerialPort>(std::move(*port));
  return std::make_unique<SerialTransport>(std::make_unique<SerialPortWrapper>(shared),
                                           std::make_unique<SerialPortWrapper>(shared),
                                           std::make_unique<SerialPortWrapper>(shared));
}

// Members are initialised in declaration order (timeout control, writer, reader), which the
// initialiser list follows.
SerialTransport::SerialTransport(std::unique_ptr<ByteChannel> reader_channel,
                                 std::unique_ptr<ByteChannel> writer_channel,
                                 std::unique_ptr<SetTimeout> timeout_control)
    : timeout_control_(std::move(timeout_control)),
      writer_(std::move(writer_channel)),
      reader_(std::move(reader_channel)) {}

Result<void, Error> check_frame_payload(std::size_t size) {
  if (size <= kMaxFramePayload) return {};
  return unexpected(io_error(IoErrorKind::InvalidInput,
                             "payload too large for one frame: " + std::to_string(size) +
                                 " bytes (at most " + std::to_string(kMaxFramePayload) + ")"));
}

Result<void, Error> SerialTransport::send(Bytes payload) {
  if (auto fits = check_frame_payload(payload.size()); !fits) return fits;
  // If dropping stale input fails, nothing of the frame has been written.
  if (auto discarded = reader_.discard_waiting(); !discarded) return discarded;
  auto sent = write_frame(payload);
  // The discard's own result is ignored, so the write failure is what the caller sees.
  if (!sent) (void)writer_.discard();  // the failure of the send is what is reported
  return sent;
}

Result<void, Error> SerialTransport::write_frame(const Bytes& payload) {
  // The temporary text from frame_text lives until the end of this full expression, so the byte
  // view stays valid while write_all copies or writes it.
  if (auto written = writer_.write_all(as_bytes(frame_text(payload))); !written) return written;
  if (auto written = writer_.write_all(as_bytes("\r\n")); !written) return written;
  // The flush writes out the buffered line and waits for the port to drain, so send returns only
  // after the bytes have left.
  return writer_.flush();
}

Result<Bytes, Error> SerialTransport::receive() {
  // With the wrappers open() builds, this sets the timeout for the whole shared port, so it also
  // applies to later writes until the next change.
  if (auto set = timeout_control_->set_timeout(kResponseTimeout); !set) {
    return unexpected(std::move(set).error());
  }
  // Event frames are skipped without limit; each new line is waited for with the full response
  // timeout.
  for (;;) {
    auto frame = read_line();
    if (!frame) return unexpected(std::move(frame).error());
    auto payload = response_payload(*frame);
    if (!payload) return unexpected(std::move(payload).error());
    if (*payload) return std::move(**payload);
  }
}

Result<void, Error> SerialTransport::wait_for_event(Duration timeout) {
  // The timeout stays set after this call; the next receive sets its own.
  if (auto set = timeout_control_->set_timeout(timeout); !set) return set;
  auto frame = read_line();
  if (!frame) return unexpected(std::move(frame).error());
  // Any non-event frame, a response included, fails here, and that frame is consumed.
  return check_event(*frame);
}

Result<Bytes, Error> SerialTransport::read_line() {
  // Decoding runs only after a whole line has been gathered; an end-of-input partial line is
  // decoded like any other.
  auto line = reader_.read_until_newline();
  if (!line) return unexpected(std::move(line).error());
  return decode_line(*line);
}

}  // namespace vantor::transport
