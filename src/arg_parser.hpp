// A small declarative command-line parser. One `Command` value defines a
// program: its options, switches, positionals and subcommands, with their help
// texts, defaults, accepted values and value checks. Parsing, help screens,
// usage lines, the messages for command-line problems, their suggestions and
// their colouring are all derived from that one definition.
//
// The parser adds what every command line has: the help switch (-h, --help) on
// every command, the version switch (-V, --version) where a version is given,
// and the "help" subcommand wherever there are subcommands.
//
// Syntax: "--name value", "--name=value", "-n value", "-nvalue" (also
// "-n=value"); grouped short switches ("-dp PATH", "-dpPATH"), the last of a
// group taking a value; "--" ends option parsing. A value-taking option never
// takes a following word that looks like a flag (a hyphen and more), so "-p -x"
// lacks its value, while "-p -" does not; "--port=-x" and "-p-x" supply such a
// value. A command's options are accepted only between its name and its
// subcommand's name. Each option and switch may be given once, unless it is
// defined as `multiple` or `overridable`. Help and version
// are honoured as soon as they are met, also after an option given twice or
// lacking its value ("-d -d -h", "-p --help"); otherwise the problems are
// reported in the order they are met, then, command by
// command from the innermost: a missing subcommand (the help screen on standard
// error), missing required arguments, then values that fail their checks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace vantor::args {

// Says why `value` is refused (the text shown after "': "), or nothing when it
// is accepted.
using ValueCheck = std::function<std::optional<std::string>(std::string_view value)>;

// The texts of a definition (names, help, defaults, accepted values) are views:
// they must outlive it, as the string literals a definition is written with do.
// Building a definition therefore copies no text, which keeps a run's start short.
struct Arg final {
  enum class Kind { Switch, Option, Positional };
  // What kind of value shell completion offers; the parser accepts any text.
  enum class ValueHint { Any, FilePath, SerialPort };
  // What the parser does when it meets the argument; only the parser's own
  // help and version switches are not `Store`.
  enum class Action { Store, Help, Version };

  Kind kind = Kind::Switch;
  std::string_view id{};
  char short_name = '\0';    // '\0': none
  std::string_view long_name{};   // empty: none
  std::string_view value_name{};  // options and positionals: "PORT" is shown as <PORT>
  std::string_view help{};
  bool required = false;
  // An option that may be given more than once, keeping every value in order; a
  // last positional that takes every remaining value.
  bool multiple = false;
  // An option that may be given again, its last value replacing the earlier ones.
  bool overridable = false;
  std::optional<std::string_view> default_value{};
  std::vector<std::string_view> possible_values{};  // when not empty, the only accepted values
  ValueCheck check{};                          // run on a given value (not on the default)
  Action action = Action::Store;
  ValueHint value_hint = ValueHint::Any;
  // More about the argument for its manual page (the forms its value takes,
  // what it is for); never shown on help screens.
  std::string_view details{};

  bool takes_value() const { return kind != Kind::Switch; }
};

struct Command final {
  std::string_view name{};
  std::string_view about{};
  // Shown on the help screen after `about`, paragraphs separated by empty lines.
  std::string_view long_about{};
  // More about the command for its manual page; never shown on help screens.
  std::string_view details{};
  std::string_view version{};  // empty: no version switch
  std::vector<Arg> args{};
  std::vector<Command> subcommands{};  // when not empty, one of them is required
};

// What an accepted command line says, for one command and, nested, its subcommand.
struct Matches final {
  std::map<std::string, std::vector<std::string>, std::less<>> values;  // given or default
  std::vector<std::string> switches;                                    // ids of switches given
  std::string subcommand;                                               // empty: none
  std::unique_ptr<Matches> subcommand_matches;                          // set with `subcommand`

  bool has_switch(std::string_view id) const;
  // The first value of `id`, given or default; nothing when it has none.
  std::optional<std::string> value(std::string_view id) const;
};

// How the run ends when the command line does not lead to an operation.
struct Exit final {
  int status = 2;         // 0 for help and version, 2 for every problem
  bool to_stderr = true;  // false for help and version
  std::string text;       // the screen or message, styled when colour applies
};

// Whether the output meant for each stream is coloured.
struct Colour final {
  bool on_stdout = false;
  bool on_stderr = false;
};

// The rule for colouring the parser's output on one stream: the stream is a
// terminal, TERM is set and is not "dumb", and NO_COLOR is not set.
bool colour_applies(bool stream_is_terminal, const std::optional<std::string>& term,
                    bool no_color_set);

// A definition made ready for parsing: with the parser's own switches and
// subcommand added (see `with_builtins`). A program that keeps one parses
// against it without copying its definition.
class Prepared final {
 public:
  explicit Prepared(Command definition);
  // The definition after `with_builtins`.
  const Command& command() const { return command_; }

 private:
  Command command_;
};

// Parses `args` (the program path first, then the words as raw bytes) against
// `definition`. The last path component of the program path names the program
// in usage lines; `definition.name` heads the top-level screen and the version.
Result<Matches, Exit> parse(const Prepared& definition, const std::vector<std::string>& args,
                            Colour colour);
// The same against a definition prepared for this one parse.
Result<Matches, Exit> parse(const Command& definition, const std::vector<std::string>& args,
                            Colour colour);

// The similarity of two UTF-8 texts, from 0 (nothing alike) to 1 (equal), by the
// Jaro-Winkler measure with an unbounded common prefix. Suggestions are the
// defined names whose similarity to the typed word is above 0.8.
double jaro_winkler(std::string_view a, std::string_view b);

// For documents generated from a definition (manual pages, shell completions).
//
// The definition as the parser sees it: with the help switch on every command,
// the version switch where a version is given, and the "help" subcommand
// wherever there are subcommands (last).
Command with_builtins(const Command& definition);
// The same, adding them to `definition` itself rather than to a copy.
Command with_builtins(Command&& definition);
// The usage line of `command` (after `with_builtins`), headed by `usage_name`:
// "vantor [OPTIONS] --port <PORT> <SUBCOMMAND>".
std::string usage_line(const Command& command, std::string_view usage_name);
// A help screen's order of options: by short letter, lowercase before the
// uppercase of the same letter; one without a short name by its long name.
std::vector<const Arg*> sorted_options(const Command& command);

}  // namespace vantor::args
