/*
 * Implements the client side of Telnet with the COM-PORT option. Free functions double IAC bytes
 * in outgoing data and work out how much of an escaped buffer a partial send covered.
 * ClientSession runs a per-option negotiation state machine for each side, parses incoming bytes
 * into payload, commands and subnegotiations, and queues every answer in replies_. A caller sends
 * what opening() returns, feeds received bytes to receive(), and must then send take_replies().
 * take_speed_refused reports a refused speed or COM-PORT option at most once.
 */
#include "telnet.hpp"

namespace vantor::telnet {
namespace {

// Options this side offers to perform, and options it asks the server to perform.
constexpr std::array<std::uint8_t, 3> kOurOptions = {kBinary, kSuppressGoAhead, kComPort};
// The server is not asked to perform COM-PORT. Any option in neither list is refused when offered
// or requested.
constexpr std::array<std::uint8_t, 2> kTheirOptions = {kBinary, kSuppressGoAhead};

constexpr std::uint8_t kCarriageReturn = '\r';

bool wanted_ours(std::uint8_t option) {
  for (std::uint8_t o : kOurOptions) {
    if (o == option) return true;
  }
  return false;
}

bool wanted_theirs(std::uint8_t option) {
  for (std::uint8_t o : kTheirOptions) {
    if (o == option) return true;
  }
  return false;
}

void append_subnegotiation(Bytes& out, ComPortCommand command,
                           std::span<const std::uint8_t> value) {
  // The value is escaped, so an IAC byte inside, say, a baud rate is doubled and cannot end the
  // subnegotiation early.
  out.insert(out.end(), {kIac, kSb, kComPort, static_cast<std::uint8_t>(command)});
  escape(value, out);
  out.insert(out.end(), {kIac, kSe});
}

}  // namespace

void escape(std::span<const std::uint8_t> data, Bytes& out) {
  out.reserve(out.size() + data.size());
  for (std::uint8_t byte : data) {
    out.push_back(byte);
    // For example, A IAC becomes A IAC IAC. The reserve above covers only the unescaped size.
    if (byte == kIac) out.push_back(kIac);
  }
}

EscapedPrefix escaped_prefix(std::span<const std::uint8_t> data, std::size_t sent) {
  EscapedPrefix prefix;
  std::size_t on_wire = 0;
  // Example: data A IAC B with sent = 2. A counts 1 and IAC counts 2, so on_wire is 3 > 2. That
  // gives data_bytes 2 with owes_iac set: the IAC's doubling byte is still due. A sent beyond the
  // whole buffer yields data.size().
  while (on_wire < sent && prefix.data_bytes < data.size()) {
    on_wire += data[prefix.data_bytes++] == kIac ? 2 : 1;
  }
  prefix.owes_iac = on_wire > sent;
  return prefix;
}

ClientSession::ClientSession(std::uint32_t baud_rate) : baud_rate_(baud_rate) {
  // Both tables are indexed directly by the option byte, and every option starts off.
  ours_.fill(State::No);
  theirs_.fill(State::No);
}

Bytes ClientSession::opening() {
  for (std::uint8_t option : kOurOptions) {
    // WantYes marks options already requested, so the server's agreement is recorded without being
    // answered again.
    ours_[option] = State::WantYes;
    send_command(kWill, option);
  }
  for (std::uint8_t option : kTheirOptions) {
    theirs_[option] = State::WantYes;
    send_command(kDo, option);
  }
  // The settings are queued right behind the offers, before the server has agreed to COM-PORT.
  send_settings();
  return take_replies();
}

void ClientSession::send_settings() {
  // The rate goes out big-endian; for example, 115200 (0x0001C200) becomes 00 01 C2 00.
  const std::uint8_t baud[] = {
      static_cast<std::uint8_t>(baud_rate_ >> 24), static_cast<std::uint8_t>(baud_rate_ >> 16),
      static_cast<std::uint8_t>(baud_rate_ >> 8), static_cast<std::uint8_t>(baud_rate_)};
  append_subnegotiation(replies_, ComPortCommand::SetBaudRate, baud);
  append_subnegotiation(replies_, ComPortCommand::SetDataSize, std::array{kDataSize8});
  append_subnegotiation(replies_, ComPortCommand::SetParity, std::array{kParityNone});
  append_subnegotiation(replies_, ComPortCommand::SetStopSize, std::array{kStopSize1});
  append_subnegotiation(replies_, ComPortCommand::SetControl, std::array{kControlHardwareFlow});
  append_subnegotiation(replies_, ComPortCommand::SetControl, std::array{kControlDtrOn});
}

void ClientSession::receive(std::span<const std::uint8_t> bytes, Bytes& data) {
  for (std::uint8_t byte : bytes) take_byte(byte, data);
}

Bytes ClientSession::take_replies() {
  Bytes replies;
  // The swap leaves replies_ empty, so each queued byte is handed out once.
  replies.swap(replies_);
  return replies;
}

bool ClientSession::take_speed_refused() {
  // Returns true only on the first call after a refusal.
  if (!speed_refused_ || speed_refusal_reported_) return false;
  speed_refusal_reported_ = true;
  return true;
}

void ClientSession::take_byte(std::uint8_t byte, Bytes& data) {
  switch (parse_) {
    case Parse::Data:
      if (byte == kIac) {
        parse_ = Parse::Iac;
        return;
      }
      // Without binary transmission the server sends a lone CR as CR NUL.
      if (byte == 0 && after_cr_ && theirs_[kBinary] != State::Yes) {
        after_cr_ = false;
        return;
      }
      after_cr_ = byte == kCarriageReturn;
      data.push_back(byte);
      return;
    case Parse::Iac:
      parse_ = Parse::Data;
      if (byte == kIac) {
        // A doubled IAC is one data byte of 0xFF. Clearing after_cr_ keeps a NUL that follows it.
        after_cr_ = false;
        data.push_back(byte);
        return;
      }
      take_command(byte);
      return;
    case Parse::Option:
      parse_ = Parse::Data;
      take_option(command_, byte);
      return;
    case Parse::Sub:
      if (byte == kIac) {
        parse_ = Parse::SubIac;
        return;
      }
      break;
    case Parse::SubIac:
      if (byte == kSe) {
        parse_ = Parse::Data;
        end_subnegotiation();
        return;
      }
      if (byte != kIac) {
        // A command inside a subnegotiation ends it unfinished.
        sub_.clear();
        parse_ = Parse::Data;
        take_command(byte);
        return;
      }
      // IAC IAC inside a subnegotiation falls through and stores a single IAC.
      parse_ = Parse::Sub;
      break;
  }
  // Bytes past kMaxSubnegotiation are dropped, and the flag makes end_subnegotiation ignore the
  // whole subnegotiation.
  if (sub_.size() < kMaxSubnegotiation) {
    sub_.push_back(byte);
  } else {
    sub_overlong_ = true;
  }
}

void ClientSession::take_command(std::uint8_t command) {
  if (command == kWill || command == kWont || command == kDo || command == kDont) {
    command_ = command;
    parse_ = Parse::Option;
  } else if (command == kSb) {
    // A new subnegotiation starts from an empty buffer, which also clears any earlier overlong
    // state.
    sub_.clear();
    sub_overlong_ = false;
    parse_ = Parse::Sub;
  }
  // Every other command (NOP, data mark, go-ahead, a stray SE, ...) means nothing here.
}

void ClientSession::take_option(std::uint8_t command, std::uint8_t option) {
  if (command == kWill || command == kWont) {
    on_will(option, command == kWill);
  } else {
    on_do(option, command == kDo);
  }
}

// The server offers, or refuses, to perform `option`.
void ClientSession::on_will(std::uint8_t option, bool will) {
  State& state = theirs_[option];
  // In No, a wanted offer is accepted with DO and an unwanted one refused with DONT. A refusal of
  // an option already off needs no answer, which keeps the two sides from echoing each other. In
  // WantYes, the message is the answer to this side's DO and is only recorded.
  switch (state) {
    case State::No:
      if (!will) return;
      if (wanted_theirs(option)) {
        state = State::Yes;
        send_command(kDo, option);
      } else {
        send_command(kDont, option);
      }
      return;
    case State::Yes:
      if (will) return;
      state = State::No;
      send_command(kDont, option);
      return;
    case State::WantNo:
      state = State::No;
      return;
    case State::WantYes:
      state = will ? State::Yes : State::No;
      return;
  }
}

// The server asks this side to perform `option`, or to stop.
void ClientSession::on_do(std::uint8_t option, bool do_it) {
  State& state = ours_[option];
  // Mirrors on_will for the options this side performs. Any refusal of COM-PORT, before or after
  // agreement, counts as a refused speed, because the settings cannot then be applied.
  switch (state) {
    case State::No:
      if (!do_it) return;
      if (!wanted_ours(option)) {
        send_command(kWont, option);
        return;
      }
      state = State::Yes;
      send_command(kWill, option);
      // Once at most: a server turning the option on and off must not make
      // the session send the settings again and again.
      if (option == kComPort && !settings_resent_) {
        settings_resent_ = true;
        send_settings();
      }
      return;
    case State::Yes:
      if (do_it) return;
      state = State::No;
      send_command(kWont, option);
      if (option == kComPort) on_com_port_refused();
      return;
    case State::WantNo:
      state = State::No;
      return;
    case State::WantYes:
      state = do_it ? State::Yes : State::No;
      if (!do_it && option == kComPort) on_com_port_refused();
      return;
  }
}

void ClientSession::end_subnegotiation() {
  // Only a COM-PORT subnegotiation is considered. The server answers each command with its code
  // plus kServerCommandOffset.
  if (sub_overlong_ || sub_.size() < 2 || sub_[0] != kComPort) return;
  const std::uint8_t answer_to_baud_rate =
      static_cast<std::uint8_t>(ComPortCommand::SetBaudRate) + kServerCommandOffset;
  // The answer must hold exactly four value bytes. For example, a rate of 115200 answered with
  // 57600 sets speed_refused_.
  if (sub_[1] != answer_to_baud_rate || sub_.size() != 6) return;
  const std::uint32_t answered = (std::uint32_t{sub_[2]} << 24) | (std::uint32_t{sub_[3]} << 16) |
                                 (std::uint32_t{sub_[4]} << 8) | std::uint32_t{sub_[5]};
  if (answered != baud_rate_) speed_refused_ = true;
}

void ClientSession::send_command(std::uint8_t command, std::uint8_t option) {
  // Commands are only queued. They reach the server when the caller sends take_replies().
  replies_.insert(replies_.end(), {kIac, command, option});
}

void ClientSession::on_com_port_refused() { speed_refused_ = true; }

}  // namespace vantor::telnet
