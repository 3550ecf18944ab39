/*
 * Implements the typed device operations over a CommandProtocol. Each goes through run, which
 * sends one command, demands a minimum response length and turns a command::Error into a
 * modem::Error; the caller then decodes the little-endian fields of the response. request chains
 * several commands and two event waits into one network exchange. The table and name give the
 * device's request error codes their values and text.
 */
#include "modem.hpp"

#include "text.hpp"

namespace vantor {

namespace {

// Exact 16-bit values of the device's request error codes; a lookup compares the whole value, so
// 0x0203 or 0x0001 has no code.
constexpr std::array<std::pair<std::uint16_t, RequestErrorCode>, 7> kRequestErrorCodes = {{
    {0x0000, RequestErrorCode::Ok},
    {0x0100, RequestErrorCode::Timeout},
    {0x0101, RequestErrorCode::SecurityError},
    {0x0102, RequestErrorCode::DisconnectionError},
    {0x0200, RequestErrorCode::HandlerNotSet},
    {0x0201, RequestErrorCode::HandlerTimeout},
    {0x0202, RequestErrorCode::HandlerFailed},
}};

// Reads four bytes at offset as a little-endian word, so e8 03 00 00 gives 1000; the minimum
// length passed to run must cover offset + 4.
std::uint32_t le32_at(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) |
         static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

const char* boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

std::optional<RequestErrorCode> request_error_code_from_value(std::uint16_t value) {
  for (const auto& [code, error] : kRequestErrorCodes) {
    if (code == value) return error;
  }
  return std::nullopt;
}

std::string_view name(RequestErrorCode code) {
  switch (code) {
    case RequestErrorCode::Ok:
      return "Ok";
    case RequestErrorCode::Timeout:
      return "Timeout";
    case RequestErrorCode::SecurityError:
      return "SecurityError";
    case RequestErrorCode::DisconnectionError:
      return "DisconnectionError";
    case RequestErrorCode::HandlerNotSet:
      return "HandlerNotSet";
    case RequestErrorCode::HandlerTimeout:
      return "HandlerTimeout";
    case RequestErrorCode::HandlerFailed:
      return "HandlerFailed";
  }
  return "Ok";
}

namespace modem {

std::string ErrorKind::debug() const {
  if (tag == Tag::RequestError) return "RequestError(" + std::string(name(request)) + ")";
  return "Command(" + command.debug() + ")";
}

std::string Error::debug() const {
  return "Error { kind: " + kind.debug() + ", description: " + text::debug_quote(description) +
         " }";
}

}  // namespace modem

std::string Status::display() const {
  return std::string("Network Connection: ") + boolean(network_connection) +
         "; Response: " + boolean(response) + "; Error: " + boolean(error);
}

std::string Info::display() const {
  return "Firmware Version: " + std::to_string(firmware_version) +
         "; Uptime: " + std::to_string(uptime_ms) + " ms";
}

// Every operation passes through here. The protocol returns response data only when it has at
// least min_response_len bytes, and shorter data fails as InvalidSize, so the decoders below may
// index that far without checks.
Result<Bytes, modem::Error> Modem::run(CommandId id, Bytes payload, std::size_t min_response_len) {
  auto data = protocol_.command(id, std::move(payload), min_response_len);
  if (!data) return unexpected(modem::Error::from(std::move(data).error()));
  return std::move(*data);
}

Result<Status, modem::Error> Modem::read_status() {
  auto data = run(CommandId::ReadStatus, {}, 4);
  if (!data) return unexpected(std::move(data).error());
  // Only bits 0 to 2 count: for f8 ff ff ff all three flags are false, and bytes after the fourth
  // are ignored.
  const std::uint32_t word = le32_at(*data, 0);
  return Status{(word & 1U) != 0, (word & 2U) != 0, (word & 4U) != 0};
}

Result<void, modem::Error> Modem::ping() {
  if (auto data = run(CommandId::Ping, {}, 0); !data) return unexpected(std::move(data).error());
  return {};
}

Result<Bytes, modem::Error> Modem::get_identity() { return run(CommandId::GetIdentity, {}, 16); }

Result<std::string, modem::Error> Modem::get_device_url() {
  auto data = run(CommandId::GetDeviceURL, {}, 32);
  if (!data) return unexpected(std::move(data).error());
  return text::utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

Result<Info, modem::Error> Modem::get_info() {
  auto data = run(CommandId::GetInfo, {}, 8);
  if (!data) return unexpected(std::move(data).error());
  // Version at byte 0 and uptime at byte 4: 05 00 00 00 e8 03 00 00 gives version 5 and 1000 ms.
  return Info{le32_at(*data, 0), le32_at(*data, 4)};
}

Result<void, modem::Error> Modem::set_application_data(const std::array<std::uint8_t, 16>& model_id,
                                                       std::uint32_t schema_version) {
  // The 16 model id bytes come first, then schema_version little-endian, so version 1 adds 01 00
  // 00 00; the protocol puts the command number in front.
  Bytes payload(model_id.begin(), model_id.end());
  for (int shift = 0; shift < 32; shift += 8) {
    payload.push_back(static_cast<std::uint8_t>(schema_version >> shift));
  }
  if (auto data = run(CommandId::SetApplicationData, std::move(payload), 0); !data) {
    return unexpected(std::move(data).error());
  }
  return {};
}

Result<void, modem::Error> Modem::identify() {
  if (auto data = run(CommandId::Identify, {}, 0); !data)
    return unexpected(std::move(data).error());
  return {};
}

Result<Bytes, modem::Error> Modem::command(CommandId id, Bytes payload) {
  return run(id, std::move(payload), 0);
}

Result<void, modem::Error> Modem::wait_for_event(Duration timeout) {
  if (auto event = protocol_.wait_for_event(timeout); !event) {
    return unexpected(modem::Error::from(std::move(event).error()));
  }
  return {};
}

}  // namespace vantor

namespace vantor {

namespace {

// The refusal of a request payload that cannot travel in one frame: the same
// kind the link gives for an oversized frame.
modem::Error oversized_request(std::size_t size) {
  const transport::ErrorKind kind =
      transport::ErrorKind::io_error(transport::IoErrorKind::InvalidInput);
  return modem::Error{
      modem::ErrorKind{modem::ErrorKind::Tag::Command,
                       command::ErrorKind{command::ErrorKind::Tag::Transport, kind}},
      "request payload too large for one frame: " + std::to_string(size) + " bytes (at most " +
          std::to_string(kMaxRequestPayload) + ")"};
}

}  // namespace

Result<Bytes, modem::Error> Modem::request(Bytes payload) {
  // Checked first, so nothing reaches the device; with the tests' frame limit, 65532 bytes are
  // refused against at most 65531.
  if (payload.size() > kMaxRequestPayload) return unexpected(oversized_request(payload.size()));

  // Order of the exchange: open a connection, wait up to 30 s for an event, send the payload, wait
  // up to 5 s for another event, then read the status word. A failing step returns at once and
  // leaves the connection open.
  if (auto r = run(CommandId::RequestConnection, {}, 0); !r)
    return unexpected(std::move(r).error());
  if (auto e = wait_for_event(kConnectionTimeout); !e) return unexpected(std::move(e).error());
  if (auto r = run(CommandId::SendRequest, std::move(payload), 0); !r) {
    return unexpected(std::move(r).error());
  }
  if (auto e = wait_for_event(kResponseReadyTimeout); !e) return unexpected(std::move(e).error());

  auto status = run(CommandId::ReadStatus, {}, 4);
  if (!status) return unexpected(std::move(status).error());
  // Only bit 2 of the first status byte is the error flag; a status of 03 ff ff ff goes straight
  // on to the response.
  if (((*status)[0] & 0x04U) != 0) {
    // On the error path the connection is closed before the code is read. The code is two
    // little-endian bytes, so 01 02 gives 0x0201, HandlerTimeout. Any known code, even Ok, fails
    // the request.
    if (auto r = run(CommandId::CloseConnection, {}, 0); !r)
      return unexpected(std::move(r).error());
    auto error = run(CommandId::GetError, {}, 2);
    if (!error) return unexpected(std::move(error).error());
    const auto value = static_cast<std::uint16_t>((*error)[0] | (*error)[1] << 8);
    if (auto code = request_error_code_from_value(value)) {
      return unexpected(
          modem::Error{modem::ErrorKind{modem::ErrorKind::Tag::RequestError, {}, *code},
                       "Error making request"});
    }
    // A code the tool does not know: go on as if the request had not failed.
  }

  // A failed fetch skips the close, and a failed close fails the whole request even though the
  // response is already in hand.
  auto response = run(CommandId::GetResponse, {}, 0);
  if (!response) return unexpected(std::move(response).error());
  if (auto r = run(CommandId::CloseConnection, {}, 0); !r) return unexpected(std::move(r).error());
  return std::move(*response);
}

}  // namespace vantor
