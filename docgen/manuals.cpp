/*
 * Builds the prose of the two manual pages. Each page's sections are fixed Markdown-subset texts,
 * except the Diagnostics section of vantor(1), whose failure lines come from the README through
 * readme_section. vantor_manual therefore fails when the README lacks those marked blocks, passing
 * readme_section's message on unchanged. virtual_modem_manual uses only constants and cannot fail.
 */
#include "manuals.hpp"

namespace vantor::docgen {

namespace {

// Paragraphs are separated by empty lines and backquotes mark code, so each paragraph stays a
// paragraph of its own and option names print as code.
constexpr std::string_view kVantorDescription = R"(`vantor` drives a modem device attached through a serial port. Each run opens the port named by `--port`, performs exactly one operation on the device (the subcommand), prints one result line on standard output and exits. The output is stable to the byte, for developers and test benches; `--debug` also shows every frame exchanged with the device.

The device speaks a line protocol: every frame is a short binary record written as hexadecimal text and ended by a carriage return and a line feed. The tool waits at most 500 milliseconds for each answer. Events that the device sends on its own are skipped while an answer is awaited; `wait` waits for one.

Options of the top level go before the subcommand's name, the subcommand's own options after it. A long option takes its value as the next word or after `=` (`--port=/dev/ttyUSB0`), a short one as the next word or joined to it (`-p/dev/ttyUSB0`). Short switches may be grouped, the last of a group taking a value (`-dp /dev/ttyUSB0`). A word `--` ends the options. Each option may be given once. Help and version are honoured wherever they appear, and need no port.)";

// A two-column table: the "|---|" row ends the heading, and each later row's first cell becomes
// the tag and the second its body.
constexpr std::string_view kVantorExitStatus = R"(| Status | Meaning |
|---|---|
| 0 | The operation succeeded and its result line (if any) is on standard output; or help or version was asked for. |
| 1 | The command line was accepted but the run failed: the port could not be opened, the device answered with an error or not in time, a line was malformed, a payload was not hexadecimal, or standard output could not be written. One failure line is on standard error. |
| 2 | The command line was not accepted, or named no subcommand: the parser's message, or the help screen, is on standard error. The port was not opened. |)";

// The sentence before the table is its own paragraph because an empty line separates it from the
// first "|" row.
constexpr std::string_view kVantorEnvironment = R"(Result lines and failure lines are never coloured.

| Variable | Effect |
|---|---|
| `TERM` | Help screens and command-line messages are coloured only on a terminal, and only when `TERM` is set and is not `dumb`. |
| `NO_COLOR` | Set to anything, turns colour off: in help screens and messages, and in the `--debug` trace unless `CLICOLOR_FORCE` forces it. |
| `CLICOLOR` | Set to `0`, turns off the colours of the `--debug` trace, which otherwise are on when standard output is a terminal. |
| `CLICOLOR_FORCE` | Set to anything but `0`, colours the `--debug` trace even when standard output is not a terminal; it wins over `NO_COLOR` and `CLICOLOR`. |)";

// vantor_manual joins this intro to the README's failure blocks with an empty line between them,
// so the intro stays a paragraph of its own and the README text starts fresh.
constexpr std::string_view kVantorDiagnosticsIntro = R"(A run that fails after its command line was accepted prints one line on standard error, `Error: ` followed by the failure's debug form, and exits with status 1. The debug form names the kind of failure, the kinds it wraps in parentheses, and its description.)";

// Commands in backquotes print in bold; the hyphens of their options are escaped when the text is
// rendered.
constexpr std::string_view kVantorExamples = R"(| Command | What it does |
|---|---|
| `vantor -p /dev/ttyUSB0 ping` | Pings the device: prints `Pong`. |
| `vantor -p /dev/ttyUSB0 get-info` | Prints the firmware version and uptime: `Info: Firmware Version: 5; Uptime: 1000 ms`. |
| `vantor -d -p /dev/ttyUSB0 read-status` | Reads the status flags, showing the request and the response as a trace. |
| `vantor -p /dev/ttyUSB0 set-application-data 00112233-4455-6677-8899-aabbccddeeff 1` | Sets the model id and the schema version: prints `Done`. |
| `vantor -p /dev/ttyUSB0 command get-info` | Sends a raw command: prints `Response: ` and the answer's data in hexadecimal. |
| `vantor -p /dev/ttyUSB0 request --text hello` | Carries the request `hello` through the device and prints the response as text. |
| `vantor -p /dev/ttyUSB0 wait -t 1500` | Waits up to 1.5 seconds for an event. |
| `vantor help wait` | Shows the help of `wait`. |)";

// The status-word bits and the status codes 1 to 4 are stated here as prose only; nothing in this
// file reads or checks them.
constexpr std::string_view kModemDescription = R"(`vantor-virtual-modem` plays the device side of the protocol on a pseudo-terminal, for development and test benches without the hardware. It serves any number of runs of `vantor` in a row.

It answers every command from the state it keeps: the status word (bit 0 connection, bit 1 response held, bit 2 request failed), the identity, the device URL, the firmware version and the uptime since it started, the application data (exactly 20 bytes), and the request exchange with a handler that echoes the payload. Unknown command numbers, wrong payload sizes, commands out of order and malformed lines get the device's status codes 1 to 4. The options below set what it answers and which faults it provokes.)";

// Same table shape as the vantor exit statuses: status as tag, meaning as body.
constexpr std::string_view kModemExitStatus = R"(| Status | Meaning |
|---|---|
| 0 | Stopped by SIGINT, SIGTERM or SIGHUP, or hung up on purpose (`--hang-up-after`); or help or version was asked for. The link, if any, is removed. |
| 1 | The port could not be set up or served; one line on standard error says why. |
| 2 | The command line was not accepted: the parser's message is on standard error. |)";

// The first row's cell holds a trailing "&" and a second command inside one cell; with two columns
// it still renders as one tag and one body.
constexpr std::string_view kModemExamples = R"(| Command | What it does |
|---|---|
| `vantor-virtual-modem --link /tmp/modem &` | Starts a modem in the background, prints its pseudo-terminal's path, and links `/tmp/modem` to it; `vantor -p /tmp/modem ping` then prints `Pong`. |
| `vantor-virtual-modem --fail get-info=4` | Answers `get-info` with the invalid-state status. |
| `vantor-virtual-modem --latency 600` | Answers too late: every run of `vantor` times out. |
| `vantor-virtual-modem --request-error 0x0201 --event-interval 0` | Makes every request fail with HandlerTimeout, and sends no unsolicited events. |)";

}  // namespace

// The begin marker includes its newline, so a block's text starts on the line after it; the end
// marker has none, so the block keeps the newline that precedes that marker.
Result<std::string, std::string> readme_section(std::string_view readme, std::string_view name) {
  const std::string begin = "<!-- manual: " + std::string(name) + " -->\n";
  const std::string end = "<!-- end manual: " + std::string(name) + " -->";
  std::string text;
  // A first search sets "no marker at all" apart from "a marker with no end", which the loop
  // reports.
  std::size_t start = readme.find(begin);
  if (start == std::string_view::npos) {
    // The marker is quoted without its trailing newline so the message stays on one line.
    return unexpected("the README has no \"" + begin.substr(0, begin.size() - 1) + "\" marker");
  }
  // Each pass starts at a begin marker. The end marker's text ("end manual") does not contain the
  // begin marker, so searching again from an end never matches that end.
  for (; start != std::string_view::npos; start = readme.find(begin, start)) {
    start += begin.size();
    const std::size_t stop = readme.find(end, start);
    const std::size_t next = readme.find(begin, start);
    // A block is refused when its end is missing or when another begin marker comes before it, so
    // blocks cannot nest or run into each other.
    if (stop == std::string_view::npos || (next != std::string_view::npos && next < stop)) {
      return unexpected("a \"" + begin.substr(0, begin.size() - 1) + "\" block of the README has no end");
    }
    // Blocks normally end in a newline, so this extra one leaves an empty line between them: "A\n"
    // and "B\n" give "A\n\nB\n", which stays two paragraphs.
    if (!text.empty()) text += "\n";
    text += readme.substr(start, stop - start);
    // The next search starts at this block's end, so blocks are taken in README order and none is
    // read twice.
    start = stop;
  }
  return text;
}

// The README is read only for the "failures" blocks; any error from readme_section is returned as
// is.
Result<Manual, std::string> vantor_manual(std::string_view readme) {
  auto failures = readme_section(readme, "failures");
  if (!failures) return unexpected(failures.error());
  // Designated initializers must follow Manual's member order. The "\n\n" keeps the intro and the
  // README text as separate paragraphs.
  return Manual{
      .summary = "drive a modem device through a serial port",
      .description = std::string(kVantorDescription),
      .sections = {{"Exit status", std::string(kVantorExitStatus)},
                   {"Environment", std::string(kVantorEnvironment)},
                   {"Diagnostics", std::string(kVantorDiagnosticsIntro) + "\n\n" + *failures},
                   {"Examples", std::string(kVantorExamples)}},
      .see_also = {"vantor-virtual-modem(1)"}};
}

// Unlike vantor_manual this needs no README, so it returns a Manual directly rather than a Result.
Manual virtual_modem_manual() {
  return Manual{.summary = "play a vantor modem device on a pseudo-terminal",
                .description = std::string(kModemDescription),
                .sections = {{"Exit status", std::string(kModemExitStatus)},
                             {"Examples", std::string(kModemExamples)}},
                .see_also = {"vantor(1)"}};
}

}  // namespace vantor::docgen
