/*
 * Turns command-line names back into commands, renders command errors as debug text, maps device
 * status codes to errors, and runs the request/response exchange over the owned transport.
 * `command` puts the 4-byte command number in front of the payload and checks the result against
 * the transport's frame limit. It traces the request when debug is on, sends it, and treats the
 * next received frame as a 2-byte status followed by data. A failing status is returned before the
 * minimum-length check is applied.
 */
#include "command.hpp"

#include "text.hpp"

namespace vantor {

// Scans the commands in command-number order and returns the first exact match; text matching no
// command-line name yields an empty result.
std::optional<CommandId> command_from_cli_name(std::string_view text) {
  for (CommandId id : kAllCommands) {
    if (cli_name(id) == text) return id;
  }
  return std::nullopt;
}

}  // namespace vantor

namespace vantor {

namespace command {

namespace {

std::string_view tag_name(ErrorKind::Tag tag) {
  switch (tag) {
    case ErrorKind::Tag::InvalidCommandId:
      return "InvalidCommandId";
    case ErrorKind::Tag::InvalidSize:
      return "InvalidSize";
    case ErrorKind::Tag::ParsingError:
      return "ParsingError";
    case ErrorKind::Tag::InvalidState:
      return "InvalidState";
    case ErrorKind::Tag::Transport:
      return "Transport";
    case ErrorKind::Tag::InvalidError:
      return "InvalidError";
  }
  // Reached only if the tag holds a value outside the listed enumerators.
  return "InvalidError";
}

}  // namespace

std::string ErrorKind::debug() const {
  // Only a Transport kind carries a meaningful nested transport kind, so only that kind prints it
  // in parentheses.
  if (tag == Tag::Transport) return "Transport(" + transport.debug() + ")";
  return std::string(tag_name(tag));
}

// Status 1 to 4 each map to their own tag; any other nonzero status, such as 7, becomes
// InvalidError with the text "Unknown error code returned by device: 7".
std::optional<Error> Error::from_status(std::uint16_t status) {
  using Tag = ErrorKind::Tag;
  switch (status) {
    case 0:
      return std::nullopt;
    case 1:
      return of(Tag::InvalidCommandId, "Device returned invalid command ID error");
    case 2:
      return of(Tag::InvalidSize, "Device returned invalid size error");
    case 3:
      return of(Tag::ParsingError, "Device returned parsing error");
    case 4:
      return of(Tag::InvalidState, "Device returned invalid state error");
    default:
      return of(Tag::InvalidError,
                "Unknown error code returned by device: " + std::to_string(status));
  }
}

std::string Error::debug() const {
  return "Error { kind: " + kind.debug() + ", description: " + text::debug_quote(description) +
         " }";
}

}  // namespace command

namespace {

std::string byte_count(std::size_t n) { return std::to_string(n) + " bytes"; }

Bytes le32(std::uint32_t value) {
  // Least significant byte first: 0x0A0B0C0D becomes 0D 0C 0B 0A; each cast keeps the low 8 bits
  // of its shift.
  return Bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace

CommandProtocol::CommandProtocol(std::unique_ptr<transport::Transport> transport, bool debug,
                                 Tracer tracer)
    : transport_(std::move(transport)), debug_(debug), tracer_(std::move(tracer)) {}

Result<Bytes, command::Error> CommandProtocol::command(CommandId id, Bytes payload,
                                                       std::size_t min_response_len) {
  using command::Error;
  Bytes request = le32(number(id));
  request.insert(request.end(), payload.begin(), payload.end());
  // A request that cannot be framed is never sent, so it is never traced either.
  if (auto fits = transport::check_frame_payload(request.size()); !fits) {
    return unexpected(Error::from(fits.error()));
  }
  // The trace splits the request back into the command number and the payload, and request.size()
  // - 4 is the payload length.
  if (debug_) {
    tracer_("Request", true,
            {AnnotatedBytes{le32(number(id)), "Command Id", std::string(name(id))},
             AnnotatedBytes{std::move(payload), "Request", byte_count(request.size() - 4)}});
  }

  if (auto sent = transport_->send(std::move(request)); !sent)
    return unexpected(Error::from(sent.error()));
  auto response = transport_->receive();
  if (!response) return unexpected(Error::from(response.error()));
  Bytes& frame = *response;
  // A frame shorter than two bytes cannot hold the status code.
  if (frame.size() < 2) {
    return unexpected(
        Error::of(command::ErrorKind::Tag::InvalidSize, "Invalid frame received (too small)"));
  }

  // Little-endian status: bytes 03 00 give 3, which maps to ParsingError.
  const auto status = static_cast<std::uint16_t>(frame[0] | frame[1] << 8);
  std::optional<Error> failure = Error::from_status(status);
  Bytes data(frame.begin() + 2, frame.end());
  // Responses are traced before any status or length failure is returned, so failing responses
  // still appear in the trace.
  if (debug_) {
    const std::string outcome = failure ? "Err(" + failure->debug() + ")" : "Ok(())";
    tracer_("Response", false,
            {AnnotatedBytes{Bytes{frame[0], frame[1]}, "Error Code", outcome},
             AnnotatedBytes{data, "Response", byte_count(data.size())}});
  }
  if (failure) return unexpected(std::move(*failure));
  // min_response_len counts only data bytes after the status.
  if (data.size() < min_response_len) {
    return unexpected(Error::of(command::ErrorKind::Tag::InvalidSize, "Response too small"));
  }
  return data;
}

Result<void, command::Error> CommandProtocol::wait_for_event(Duration timeout) {
  if (auto event = transport_->wait_for_event(timeout); !event) {
    return unexpected(command::Error::from(event.error()));
  }
  // The event trace carries no bytes and is emitted only after the wait succeeds.
  if (debug_) tracer_("Event", false, {});
  return {};
}

}  // namespace vantor
