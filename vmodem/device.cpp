/*
 * Turns host lines into device answers. receive gathers bytes into lines, and handle_line decodes
 * each line and applies the hang-up limit. request_of_frame and answer_request strip off the frame
 * header and the command number, and carry_out sends the command to a handler that reads or
 * changes the request-exchange state. write_answer turns each Answer into text and wraps it in the
 * configured event frames. Every multi-byte number, in requests and in answers, is little-endian.
 */
#include "device.hpp"

#include <algorithm>
#include <utility>

#include "hex.hpp"
#include "result.hpp"
#include "transport.hpp"

namespace vantor::vmodem {

namespace {

constexpr std::uint8_t kCommandFrame = 0x01;
constexpr std::size_t kHeaderSize = 3;         // type byte + 16-bit length
constexpr std::size_t kCommandNumberSize = 4;  // u32 little-endian

std::uint16_t code(StatusCode status) { return static_cast<std::uint16_t>(status); }

// Low byte first, so 0x0201 goes out as 01 02. This is how GetError reports the code 0x0201.
void put_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(Bytes& out, std::uint32_t value) {
  put_u16(out, static_cast<std::uint16_t>(value));
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

// The command request that a command frame carries. Bytes after the declared
// length are ignored, as the host ignores them in responses.
Result<Bytes, StatusCode> request_of_frame(const Bytes& frame) {
  // The size is checked first, so the reads of frame[0..2] and the subtraction below stay in
  // range. A frame of any type other than 0x01, such as an event frame 0x02, is a ParsingError.
  if (frame.size() < kHeaderSize || frame[0] != kCommandFrame) {
    return unexpected(StatusCode::ParsingError);
  }
  // Little-endian: the header bytes 04 00 give a length of 4.
  const std::size_t length = frame[1] | std::size_t{frame[2]} << 8;
  // Remaining bytes are compared with the length rather than adding to an index, so the check
  // cannot overflow. A header that declares 5 bytes when only 4 follow fails here.
  if (frame.size() - kHeaderSize < length) return unexpected(StatusCode::ParsingError);
  const auto begin = frame.begin() + kHeaderSize;
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

std::string event_line() { return "020000\r\n"; }

// The length field counts the 2 status bytes plus the data. Status 0 with no data gives 01 0200
// 0000, which is "0102000000".
std::string answer_line(std::uint16_t status, const Bytes& data) {
  Bytes frame{kCommandFrame};
  put_u16(frame, static_cast<std::uint16_t>(data.size() + 2));
  put_u16(frame, status);
  frame.insert(frame.end(), data.begin(), data.end());
  return hex::encode_lower(frame) + "\r\n";
}

Device::Answer Device::status_only(StatusCode status) { return status_only(code(status)); }

Device::Answer Device::status_only(std::uint16_t status) { return Answer{status, {}, false}; }

Device::Device(DeviceSettings settings) : settings_(std::move(settings)) {}

// line_ persists between calls, so a line may arrive in any number of pieces. Each pass consumes
// bytes only up to a line feed, and an unfinished tail waits in line_ for the next call. Once
// hung_up_ is set, the remaining bytes are dropped unread.
Reply Device::receive(std::string_view bytes, std::uint64_t uptime_ms) {
  Reply reply;
  while (!bytes.empty() && !hung_up_) {
    const std::size_t end = bytes.find('\n');
    const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
    // After a line has overflowed, its later pieces are not kept. The loop still walks on to the
    // line feed, so the next line starts cleanly.
    if (!line_too_long_) line_.append(bytes.substr(0, take));
    // The limit is checked after appending, so a line of exactly kMaxLineBytes is kept. One more
    // byte clears the line and marks it overlong, and handle_line then answers ParsingError.
    if (line_.size() > kMaxLineBytes) {
      line_too_long_ = true;
      line_.clear();
    }
    bytes.remove_prefix(take);
    if (end == std::string_view::npos) break;
    handle_line(line_, uptime_ms, reply);
    line_.clear();
    line_too_long_ = false;
  }
  return reply;
}

void Device::handle_line(std::string_view line, std::uint64_t uptime_ms, Reply& reply) {
  // Lines are read as the host reads its own: whitespace anywhere is dropped.
  std::optional<Result<Bytes, transport::Error>> frame;
  // An overlong line is not decoded. frame stays empty and becomes a ParsingError below.
  if (!line_too_long_) {
    frame = transport::decode_line(Bytes(line.begin(), line.end()));
    if (*frame && (*frame)->empty()) return;  // a blank line is no command
  }
  // This check comes after the blank-line check, so blank lines neither count nor trigger a
  // hang-up, while malformed lines do both. With hang_up_after set to 2, the third non-blank line
  // gets no answer and sets hang_up.
  if (settings_.hang_up_after && lines_answered_ >= *settings_.hang_up_after) {
    hung_up_ = true;
    reply.hang_up = true;
    return;
  }
  ++lines_answered_;
  if (!frame || !*frame) return write_answer(status_only(StatusCode::ParsingError), reply);
  auto request = request_of_frame(**frame);
  if (!request) return write_answer(status_only(request.error()), reply);
  write_answer(answer_request(*request, uptime_ms), reply);
}

Device::Answer Device::answer_request(const Bytes& request, std::uint64_t uptime_ms) {
  // A payload shorter than the 4-byte command number, an empty one included, is InvalidSize rather
  // than ParsingError.
  if (request.size() < kCommandNumberSize) return status_only(StatusCode::InvalidSize);
  // The bytes 02 00 00 01 give 0x01000002, which is out of range and so InvalidCommandId.
  const std::uint32_t number = request[0] | std::uint32_t{request[1]} << 8 |
                               std::uint32_t{request[2]} << 16 | std::uint32_t{request[3]} << 24;
  if (number < 1 || number > kCommandCount) return status_only(StatusCode::InvalidCommandId);
  const auto id = static_cast<CommandId>(number);
  // Forced statuses are looked up before the payload is checked and before any state is touched. A
  // forced command therefore answers the same whatever its payload, and it sends no event.
  if (auto forced = settings_.forced_status.find(id); forced != settings_.forced_status.end()) {
    return status_only(forced->second);
  }
  const Bytes payload(request.begin() + kCommandNumberSize, request.end());
  return carry_out(id, payload, uptime_ms);
}

Device::Answer Device::carry_out(CommandId id, const Bytes& payload, std::uint64_t uptime_ms) {
  // Only these two commands take a payload, and each checks its own. Any payload on another
  // command is InvalidSize.
  if (id == CommandId::SendRequest) return send_request(payload);
  if (id == CommandId::SetApplicationData) return set_application_data(payload);
  if (!payload.empty()) return status_only(StatusCode::InvalidSize);
  Answer ok;
  switch (id) {
    case CommandId::ReadStatus:
      put_u32(ok.data, status_word());
      return ok;
    case CommandId::GetIdentity:
      ok.data.assign(settings_.identity.begin(), settings_.identity.end());
      return ok;
    case CommandId::GetDeviceURL:
      ok.data.assign(settings_.device_url.begin(), settings_.device_url.end());
      return ok;
    case CommandId::RequestConnection:
      return request_connection();
    case CommandId::CloseConnection:
      return close_connection();
    case CommandId::GetResponse:
      return get_response();
    case CommandId::GetError:
      put_u16(ok.data, request_error_.value_or(0x0000));
      return ok;
    case CommandId::GetInfo:
      return get_info(uptime_ms);
    default:  // Ping, Identify: nothing to report
      return ok;
  }
}

// A new connection request starts afresh, even over a connection that a host
// abandoned halfway, so that one failed run does not lock out the next.
Device::Answer Device::request_connection() {
  connected_ = true;
  request_sent_ = false;
  response_.reset();
  request_error_.reset();
  second_close_allowed_ = false;
  // then_event makes write_answer follow the Ok with an event frame.
  return Answer{code(StatusCode::Ok), {}, true};
}

// The request handler echoes the payload back, unless a request error is set.
Device::Answer Device::send_request(const Bytes& payload) {
  // Only one request is allowed per connection. A second SendRequest, or one sent after
  // CloseConnection, is InvalidState, and the first outcome stays readable.
  if (!connected_ || request_sent_) return status_only(StatusCode::InvalidState);
  request_sent_ = true;
  if (settings_.request_error) {
    request_error_ = settings_.request_error;
    const auto& known = kKnownRequestErrors;
    // With a known code, response_ stays empty. Only an unknown code both holds the echoed payload
    // and allows one extra CloseConnection after the connection has closed.
    second_close_allowed_ = std::find(known.begin(), known.end(), *request_error_) == known.end();
    if (second_close_allowed_) response_ = payload;
  } else {
    response_ = payload;
  }
  return Answer{code(StatusCode::Ok), {}, true};
}

Device::Answer Device::get_response() const {
  if (!response_) return status_only(StatusCode::InvalidState);
  return Answer{code(StatusCode::Ok), *response_};
}

Device::Answer Device::close_connection() {
  if (!connected_) {
    // std::exchange uses up the allowance. The first close after disconnection succeeds if the
    // allowance was granted, and any later one is InvalidState.
    if (!std::exchange(second_close_allowed_, false)) return status_only(StatusCode::InvalidState);
    return Answer{};
  }
  // Only connected_ is cleared, so the outcome can still be fetched after closing.
  connected_ = false;
  return Answer{};
}

Device::Answer Device::get_info(std::uint64_t uptime_ms) const {
  Answer ok;
  put_u32(ok.data, settings_.firmware_version);
  // The uptime is truncated to 32 bits, so 2^32 + 5 ms is reported as 5.
  put_u32(ok.data, static_cast<std::uint32_t>(uptime_ms));
  return ok;
}

Device::Answer Device::set_application_data(const Bytes& payload) {
  // The payload must be exactly 20 bytes. On a wrong size, the stored data is left as it was.
  if (payload.size() != kApplicationDataSize) return status_only(StatusCode::InvalidSize);
  application_data_ = payload;
  return Answer{};
}

std::uint32_t Device::status_word() const {
  std::uint32_t word = 0;
  if (connected_) word |= kStatusConnection;
  if (response_) word |= kStatusResponse;
  if (request_error_) word |= kStatusError;
  return word;
}

void Device::write_answer(const Answer& answer, Reply& reply) const {
  // The leading events come before every answer, ParsingError answers included. The trailing
  // event, when there is one, follows the answer.
  for (unsigned i = 0; i < settings_.events_before_answer; ++i) reply.output += event_line();
  reply.output += answer_line(answer.status, answer.data);
  if (answer.then_event) reply.output += event_line();
}

}  // namespace vantor::vmodem
