// Small helpers for scripting a device over the fake transport.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "command.hpp"
#include "fake_transport.hpp"

namespace vantor::testing {

// A response frame's payload: the 16-bit little-endian status code, then the data.
inline FakeTransport::Step reply(std::uint16_t status, Bytes data = {}) {
  Bytes payload{static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(status >> 8)};
  payload.insert(payload.end(), data.begin(), data.end());
  return FakeTransport::Response{std::move(payload)};
}
inline FakeTransport::Step ok(Bytes data = {}) { return reply(0, std::move(data)); }
inline FakeTransport::Step event() { return FakeTransport::Event{}; }
inline FakeTransport::Step raw(Bytes payload) { return FakeTransport::Response{std::move(payload)}; }
inline FakeTransport::Step failure(transport::ErrorKind::Tag tag, std::string text) {
  return FakeTransport::Failure{transport::Error::make(tag, std::move(text))};
}

// The command numbers of the requests sent, in order.
inline std::vector<CommandId> commands_sent(const FakeTransport::Script& script) {
  std::vector<CommandId> ids;
  for (const Bytes& request : script.sent()) {
    ids.push_back(static_cast<CommandId>(request.at(0) | request.at(1) << 8 | request.at(2) << 16 |
                                         request.at(3) << 24));
  }
  return ids;
}

inline std::shared_ptr<FakeTransport::Script> script_of(
    std::initializer_list<FakeTransport::Step> steps) {
  auto script = std::make_shared<FakeTransport::Script>();
  script->steps.assign(steps.begin(), steps.end());
  return script;
}

}  // namespace vantor::testing
