// A scripted stand-in for the serial link. It records every payload sent and
// every event timeout requested, and answers from a script of responses, events
// and failures, in order. Running off the end of the script is a timeout.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "transport.hpp"

namespace vantor::testing {

class FakeTransport final : public transport::Transport {
 public:
  // What the device does next, as seen by the command layer.
  struct Response {
    Bytes payload;  // handed out by receive(); an event wait fails on it
  };
  struct Event {};  // satisfies wait_for_event(); receive() drops it
  struct Failure {
    transport::Error error;
  };
  using Step = std::variant<Response, Event, Failure>;

  // What the command layer did, in order.
  struct Sent {
    Bytes payload;
  };
  struct Received {};
  struct Waited {
    Duration timeout;
  };
  using Call = std::variant<Sent, Received, Waited>;

  // Script shared with the test, so that it can be inspected after the
  // transport has been handed over and destroyed.
  struct Script {
    std::deque<Step> steps;
    std::vector<Call> calls;
    std::optional<transport::Error> send_failure;  // every send fails with it

    std::vector<Bytes> sent() const;
    std::vector<Duration> waits() const;
  };

  explicit FakeTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  Result<void, transport::Error> send(Bytes payload) override;
  Result<Bytes, transport::Error> receive() override;
  Result<void, transport::Error> wait_for_event(Duration timeout) override;

 private:
  std::shared_ptr<Script> script_;
};

// The error a real port gives when nothing arrives in time.
transport::Error timeout_error();

}  // namespace vantor::testing
