/*
 * Turns one parsed subcommand into printable text. dispatch visits the CliCommand variant, calls
 * the matching Modem method, and renders success as a result line and failure as its debug form.
 * Raw commands and requests first decode their hex payloads, and a text request checks that its
 * response is UTF-8 before printing it. from_utf8_error_debug spells out that UTF-8 failure.
 */
#include "dispatch.hpp"

#include <string_view>
#include <type_traits>

#include "hex.hpp"

namespace vantor {

namespace {

using Outcome = Result<std::string, std::string>;

// A view over the bytes without copying; it is valid only while `bytes` lives.
std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// For calls whose success value is not shown: success prints the fixed `line`.
template <typename T>
Outcome print(Result<T, modem::Error> result, std::string_view line) {
  if (!result) return unexpected(result.error().debug());
  return std::string(line);
}

// In text mode the characters' own bytes are sent and the response must be UTF-8. Otherwise the
// payload is hex-decoded and the response is printed as lowercase hex. A payload that fails to
// decode is reported before the modem is used.
Outcome request(Modem& modem, const cli::Request& args) {
  Bytes payload;
  if (args.text) {
    payload.assign(args.request_payload.begin(), args.request_payload.end());
  } else {
    auto decoded = hex::decode(args.request_payload);
    if (!decoded) return unexpected(decoded.error().debug());
    payload = std::move(*decoded);
  }
  auto response = modem.request(std::move(payload));
  if (!response) return unexpected(response.error().debug());
  if (!args.text) return "Response: " + hex::encode_lower(*response) + "\n";
  // Set only when the response is not valid UTF-8, and then it locates the failure.
  if (auto invalid = text::validate_utf8(as_text(*response))) {
    return unexpected(from_utf8_error_debug(*response, *invalid));
  }
  return "Response: " + std::string(as_text(*response)) + "\n";
}

Outcome raw_command(Modem& modem, const cli::Command& args) {
  Bytes payload;
  // With no payload, the command number is sent alone.
  if (args.payload) {
    auto decoded = hex::decode(*args.payload);
    if (!decoded) return unexpected(decoded.error().debug());
    payload = std::move(*decoded);
  }
  auto response = modem.command(args.id, std::move(payload));
  if (!response) return unexpected(response.error().debug());
  return "Response: " + hex::encode_lower(*response) + "\n";
}

// Prints `prefix` and the value's display form on one line.
template <typename T>
Outcome line(Result<T, modem::Error> result, std::string_view prefix) {
  if (!result) return unexpected(result.error().debug());
  return std::string(prefix) + result->display() + "\n";
}

}  // namespace

Result<std::string, std::string> dispatch(Modem& modem, const CliCommand& command) {
  return std::visit(
      [&modem](const auto& args) -> Outcome {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, cli::ReadStatus>) {
          return line(modem.read_status(), "Status: ");
        } else if constexpr (std::is_same_v<T, cli::Ping>) {
          return print(modem.ping(), "Pong\n");
        } else if constexpr (std::is_same_v<T, cli::GetIdentity>) {
          auto id = modem.get_identity();
          if (!id) return unexpected(id.error().debug());
          return "Device Id: " + hex::encode_lower(*id) + "\n";
        } else if constexpr (std::is_same_v<T, cli::GetDeviceUrl>) {
          auto url = modem.get_device_url();
          if (!url) return unexpected(url.error().debug());
          return "Device URL: " + *url + "\n";
        } else if constexpr (std::is_same_v<T, cli::Request>) {
          return request(modem, args);
        } else if constexpr (std::is_same_v<T, cli::GetInfo>) {
          return line(modem.get_info(), "Info: ");
        } else if constexpr (std::is_same_v<T, cli::SetApplicationData>) {
          return print(modem.set_application_data(args.model_id, args.schema_version), "Done\n");
        } else if constexpr (std::is_same_v<T, cli::Identify>) {
          return print(modem.identify(), "Identification\n");
        } else if constexpr (std::is_same_v<T, cli::Command>) {
          return raw_command(modem, args);
        } else {
          // Compilation fails here if a new CliCommand alternative is left unhandled above.
          static_assert(std::is_same_v<T, cli::Wait>);
          // A wait that sees its event prints nothing.
          return print(modem.wait_for_event(args.timeout), "");
        }
      },
      command);
}

std::string from_utf8_error_debug(const Bytes& bytes, const text::Utf8Error& error) {
  std::string out = "FromUtf8Error { bytes: [";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    // Each byte is written in decimal, comma separated: {104, 255} gives "104, 255".
    out += std::to_string(bytes[i]);
  }
  out +=
      "], error: Utf8Error { valid_up_to: " + std::to_string(error.valid_up_to) + ", error_len: ";
  // None when the input ends inside a sequence, as with the bytes 104, 226, 130.
  out += error.error_len ? "Some(" + std::to_string(*error.error_len) + ")" : std::string("None");
  return out + " } }";
}

}  // namespace vantor
