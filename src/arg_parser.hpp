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

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace vantor::args {

// Says why `value` is refused (the text shown after "': "), or nothing when it
// is accepted.
using ValueCheck = std::optional<std::string> (*)(std::string_view value);

// A definition is constant data: its texts are views and its lists are spans,
// so that it can be written as `constexpr` arrays of string literals, and a
// run parses against it without building anything first. Whatever it views
// must outlive it, as static storage does.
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
  // When not empty, the only accepted values.
  std::span<const std::string_view> possible_values{};
  ValueCheck check = nullptr;  // run on a given value (not on the default)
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
  std::span<const Arg> args{};
  std::span<const Command> subcommands{};  // when not empty, one of them is required
};

// The values given, or defaulted, for each argument id of one command, in the
// order their ids first got one. A command has a handful of arguments, so a
// list searched from the front serves, in one array rather than a node each.
class ValueList final {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  iterator find(std::string_view id);
  const_iterator find(std::string_view id) const;
  std::size_t count(std::string_view id) const { return find(id) == end() ? 0 : 1; }
  // The values of `id`; throws std::out_of_range when it has none.
  const std::vector<std::string>& at(std::string_view id) const;
  // The values of `id`, first added empty when it has none.
  std::vector<std::string>& operator[](std::string_view id);
  void erase(const_iterator entry) { entries_.erase(entry); }

  bool operator==(const ValueList&) const = default;

 private:
  std::vector<Entry> entries_;
};

// What an accepted command line says, for one command and, nested, its subcommand.
struct Matches final {
  ValueList values;                             // given or default
  std::vector<std::string> switches;            // ids of switches given
  std::string subcommand;                       // empty: none
  std::unique_ptr<Matches> subcommand_matches;  // set with `subcommand`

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

// Parses `args` (the program path first, then the words as raw bytes) against
// `definition`. The last path component of the program path names the program
// in usage lines; `definition.name` heads the top-level screen and the version.
// The parser's own switches and subcommand are taken as part of every
// definition without being added to it.
Result<Matches, Exit> parse(const Command& definition, const std::vector<std::string>& args,
                            Colour colour);

// The similarity of two UTF-8 texts, from 0 (nothing alike) to 1 (equal), by the
// Jaro-Winkler measure with an unbounded common prefix. Suggestions are the
// defined names whose similarity to the typed word is above 0.8.
double jaro_winkler(std::string_view a, std::string_view b);

// For documents generated from a definition (manual pages, shell completions).
//
// The definition as the parser sees it, written out: with the help switch on
// every command, the version switch where a version is given, and the "help"
// subcommand wherever there are subcommands (last). It holds the lists its
// `command()` views, so it moves but is not copied.
class Expanded final {
 public:
  Expanded(const Expanded&) = delete;
  Expanded& operator=(const Expanded&) = delete;
  Expanded(Expanded&&) = default;
  Expanded& operator=(Expanded&&) = default;
  ~Expanded() = default;

  const Command& command() const { return command_; }

 private:
  friend Expanded with_builtins(const Command& definition);
  Expanded() = default;

  Command command_;
  std::vector<Arg> args_;
  std::vector<Expanded> expanded_subcommands_;
  std::vector<Command> subcommands_;
};
Expanded with_builtins(const Command& definition);
// The usage line of `command`, headed by `usage_name`:
// "vantor [OPTIONS] --port <PORT> <SUBCOMMAND>".
std::string usage_line(const Command& command, std::string_view usage_name);
// A help screen's order of options: by short letter, lowercase before the
// uppercase of the same letter; one without a short name by its long name.
std::vector<const Arg*> sorted_options(const Command& command);

}  // namespace vantor::args
