/*
 * Replays a script shared with the test. Each call first appends a record of itself to the
 * script's calls. Then send reports the optional send failure, receive skips events until it meets
 * a response or a failure, and wait_for_event consumes exactly one step. Both receiving calls
 * report a timeout once the steps run out, so a test can leave the script short to model a silent
 * device.
 */
#include "fake_transport.hpp"

namespace vantor::testing {

using transport::Error;

Error timeout_error() {
  return Error::make(transport::ErrorKind::Tag::TimeoutError, "Operation timed out");
}

std::vector<Bytes> FakeTransport::Script::sent() const {
  std::vector<Bytes> out;
  for (const Call& call : calls) {
    if (const auto* s = std::get_if<Sent>(&call)) out.push_back(s->payload);
  }
  return out;
}

std::vector<Duration> FakeTransport::Script::waits() const {
  std::vector<Duration> out;
  for (const Call& call : calls) {
    if (const auto* w = std::get_if<Waited>(&call)) out.push_back(w->timeout);
  }
  return out;
}

Result<void, Error> FakeTransport::send(Bytes payload) {
  script_->calls.push_back(Sent{payload});
  // The payload is recorded before the failure is returned, so sent() lists failed sends too.
  if (script_->send_failure) return unexpected(*script_->send_failure);
  return {};
}

Result<Bytes, Error> FakeTransport::receive() {
  script_->calls.push_back(Received{});
  while (!script_->steps.empty()) {
    Step step = std::move(script_->steps.front());
    script_->steps.pop_front();
    if (auto* r = std::get_if<Response>(&step)) return std::move(r->payload);
    if (auto* f = std::get_if<Failure>(&step)) return unexpected(std::move(f->error));
    // An event met while a response is awaited is dropped, as the real link does.
  }
  return unexpected(timeout_error());
}

Result<void, Error> FakeTransport::wait_for_event(Duration timeout) {
  script_->calls.push_back(Waited{timeout});
  if (script_->steps.empty()) return unexpected(timeout_error());
  Step step = std::move(script_->steps.front());
  script_->steps.pop_front();
  if (std::holds_alternative<Event>(step)) return {};
  if (auto* f = std::get_if<Failure>(&step)) return unexpected(std::move(f->error));
  // A response met where an event is awaited is reported as a decoding error, and that step is
  // still consumed.
  return unexpected(
      Error::make(transport::ErrorKind::Tag::DecodingError, "Invalid response received"));
}

}  // namespace vantor::testing
