/*
 * Builds bash, zsh and fish completion scripts as text from a command-line definition. Each public
 * entry point first passes the definition through args::with_builtins, then a per-shell builder
 * walks the command tree with each_level. The bash builder emits case tables keyed by the
 * subcommand path and a driver function that parses the typed words. Zsh gets one _arguments spec
 * list per level, and fish gets a state function plus one `complete` line per option, subcommand
 * and fixed-value positional. Helpers for quoting, option words and fixed values are shared by all
 * three, and a port-listing helper is emitted only when some level has a SerialPort argument.
 */
#include "completion.hpp"

#include <cctype>
#include <functional>
#include <vector>

namespace vantor::docgen {

namespace {

using args::Arg;
using args::Command;

// Globs the bash and fish port helpers try, in this order; the zsh helper spells the same paths
// inline with its (N) qualifier, so a change here has to be repeated there.
constexpr std::string_view kPortGlobs = "/dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM* /dev/ttyS*";
// Name of the subcommand whose positional argument completes to the names of its sibling
// subcommands (see fixed_values).
constexpr std::string_view kHelpCommand = "help";

// A shell identifier made from a program name: "vantor-virtual-modem" gives
// "vantor_virtual_modem".
std::string identifier(std::string_view name) {
  // The cast to unsigned char keeps std::isalnum defined for bytes above 127; such bytes, like any
  // non-alphanumeric byte, become '_'.
  std::string out(name);
  for (char& c : out) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return out;
}

// `text` in single quotes for a POSIX shell, zsh or fish.
std::string single_quoted(std::string_view text, std::string_view quote_escape = "'\\''") {
  // With the default escape a quote closes the string, adds an escaped quote and reopens it: it's
  // gives 'it'\''s'; fish passes "\\'" instead.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += quote_escape;
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string joined(const std::vector<std::string>& words, std::string_view separator = " ") {
  std::string out;
  // The separator goes in only once `out` is non-empty, so leading empty words add nothing: {"",
  // "a"} with " " gives "a".
  for (const std::string& word : words) out += (out.empty() ? "" : std::string(separator)) + word;
  return out;
}

// The words naming an option: "-p", "--port".
std::vector<std::string> option_words(const Arg& arg) {
  std::vector<std::string> out;
  // Short form first, then long; zsh_entries relies on this order when it counts forms, and bash
  // uses it for its case keys.
  if (arg.short_name != '\0') out.push_back(std::string{'-', arg.short_name});
  if (!arg.long_name.empty()) out.push_back("--" + std::string(arg.long_name));
  return out;
}

// The fixed values an argument of `command` (a subcommand of `parent`, if any)
// takes: its possible values, or for the help subcommand's argument the names
// of its sibling subcommands.
std::vector<std::string> fixed_values(const Command* parent, const Command& command,
                                      const Arg& arg) {
  // Declared possible values win over the help rule.
  if (!arg.possible_values.empty()) return {arg.possible_values.begin(), arg.possible_values.end()};
  // A null parent means the top level, so only a help subcommand (never the program itself)
  // completes to sibling names, and only for its positional argument.
  if (parent != nullptr && command.name == kHelpCommand && arg.kind == Arg::Kind::Positional) {
    std::vector<std::string> names;
    for (const Command& sub : parent->subcommands) names.emplace_back(sub.name);
    return names;
  }
  return {};
}

// Visits `command` and, depth first, its subcommands, with the path of
// subcommand names that leads to each.
void each_level(const Command& command, const Command* parent, const std::string& path,
                const std::function<void(const Command*, const Command&, const std::string&)>& f) {
  // Pre-order: a level is visited before its subcommands. The root's path is "" and a subcommand
  // "ping" gets " ping" with a leading space, which is exactly how the generated bash and fish
  // code extends $level, so the case keys match.
  f(parent, command, path);
  for (const Command& sub : command.subcommands)
    each_level(sub, &command, path + " " + std::string(sub.name), f);
}

bool uses_ports(const Command& command) {
  bool found = false;
  // Scans every level; `found` stays true once any argument has the SerialPort hint.
  each_level(command, nullptr, "", [&](const Command*, const Command& level, const std::string&) {
    for (const Arg& arg : level.args) found = found || arg.value_hint == Arg::ValueHint::SerialPort;
  });
  return found;
}

// ---------------------------------------------------------------------------
// bash

// One branch of a bash `case`: "    PATTERN) CODE ;;".
std::string bash_case(std::string_view pattern, std::string_view code) {
  std::string out = "    ";
  out.append(pattern).append(") ").append(code).append(" ;;\n");
  return out;
}

// The bash code that adds the completions of one value to `candidates`, each
// after "$prefix"; empty when the value has none.
std::string bash_value_code(const std::string& fn, const std::vector<std::string>& fixed,
                            const Arg& arg) {
  // In the emitted call "$3" is the text typed so far and "$prefix" is what each candidate is
  // prefixed with (for example "--port=" when the value was typed after an equals sign).
  if (!fixed.empty()) return fn + "_words " + single_quoted(joined(fixed)) + " \"$3\" \"$prefix\"";
  switch (arg.value_hint) {
    case Arg::ValueHint::SerialPort:
      return fn + "_ports \"$3\" \"$prefix\"";
    case Arg::ValueHint::FilePath:
      return fn + "_files \"$3\" \"$prefix\"";
    case Arg::ValueHint::Any:
      break;
  }
  return "";
}

// Collects two case bodies in one walk: `levels`, keyed by path, sets the options, value-taking
// options and subcommands of a level; `values`, keyed by "path|option" or "path|#N", adds the
// candidates for one value.
std::string bash_completion_text(const Command& top) {
  const std::string name(top.name);
  const std::string fn = "_" + identifier(top.name);
  std::string levels;
  std::string values;
  each_level(top, nullptr, "",
             [&](const Command* parent, const Command& command, const std::string& path) {
               std::vector<std::string> options;
               std::vector<std::string> value_options;
               std::vector<std::string> subcommands;
               for (const Arg* arg : args::sorted_options(command)) {
                 for (const std::string& word : option_words(*arg)) {
                   options.push_back(word);
                   if (arg->takes_value()) value_options.push_back(word);
                 }
               }
               for (const Command& sub : command.subcommands) subcommands.emplace_back(sub.name);
               // Each branch pattern is the quoted path, e.g. ' ping') for the ping subcommand and
               // '') for the top level.
               levels += "    " + single_quoted(path) + ")\n";
               levels += "      options=" + single_quoted(joined(options)) + "\n";
               levels += "      value_options=" + single_quoted(joined(value_options)) + "\n";
               levels += "      subcommands=" + single_quoted(joined(subcommands)) + "\n      ;;\n";

               std::size_t index = 0;
               std::string multiple;
               for (const Arg& arg : command.args) {
                 const std::string code =
                     bash_value_code(fn, fixed_values(parent, command, arg), arg);
                 if (arg.kind == Arg::Kind::Positional) {
                   // Only single positionals take a number, counting from 0 in declaration order,
                   // to match $npos in the driver: the second one at path " ping" gives '
                   // ping|#'1. A multiple positional gets an unquoted * so any count matches.
                   const std::string key =
                       single_quoted(path + "|#") + (arg.multiple ? "*" : std::to_string(index++));
                   if (arg.multiple) {
                     // The multiple positional's branch is kept aside and appended after the
                     // numbered ones at the end of the level, because bash runs the first matching
                     // pattern and a * branch would shadow later ones; a second multiple
                     // positional would replace the first.
                     multiple = bash_case(key, code);
                   } else {
                     values += bash_case(key, code);
                   }
                 } else if (arg.takes_value() && !code.empty()) {
                   std::vector<std::string> keys;
                   for (const std::string& word : option_words(arg)) {
                     std::string key = path;
                     key.append("|").append(word);
                     keys.push_back(single_quoted(key));
                   }
                   // Both forms of an option share one branch, e.g. ' ping|-p' | ' ping|--port')
                   // ....
                   values += bash_case(joined(keys, " | "), code);
                 }
               }
               values += multiple;
             });

  std::string out;
  out += "# bash completion for " + name + "                 -*- shell-script -*-\n";
  out += "# Generated from " + name + "'s command-line definition.\n\n";
  // Filters the word list $1 by the typed prefix $2 and appends each match, with $3 in front, to
  // the caller's `candidates` array.
  out += fn +
         "_words() {\n"
         "  local w\n"
         "  for w in $(compgen -W \"$1\" -- \"$2\"); do candidates+=(\"$3$w\"); done\n"
         "}\n\n";
  // compopt marks the results as file names so bash adds slashes and quoting; its error output is
  // discarded when it is unavailable.
  out += fn +
         "_files() {\n"
         "  local w\n"
         "  compopt -o filenames 2>/dev/null\n"
         "  while IFS= read -r w; do candidates+=(\"$2$w\"); done < <(compgen -f -- \"$1\")\n"
         "}\n\n";
  // Emitted only when some level uses the SerialPort hint, the only case in which bash_value_code
  // calls it.
  if (uses_ports(top)) {
    out += "# The serial devices present whose path starts with $1; files when there is none.\n";
    out += fn +
           "_ports() {\n"
           "  local f found=\"\"\n"
           "  for f in " +
           std::string(kPortGlobs) +
           "; do\n"
           "    if [[ -e $f && $f == \"$1\"* ]]; then\n"
           "      candidates+=(\"$2$f\")\n"
           "      found=1\n"
           "    fi\n"
           "  done\n"
           "  [[ -n $found ]] || " +
           fn +
           "_files \"$1\" \"$2\"\n"
           "}\n\n";
  }
  out += "# What the command at $level offers.\n";
  out += fn + "_level() {\n  case $level in\n" + levels + "  esac\n}\n\n";
  out +=
      "# The values for $2 (an option, or #N for the Nth positional) at level $1 that\n"
      "# start with $3.\n";
  // ${4-} makes the prefix empty when the caller passes no fourth argument.
  out += fn + "_values() {\n  local prefix=${4-}\n  case \"$1|$2\" in\n" + values + "  esac\n}\n\n";
  // The driver takes the line up to the cursor; a trailing space adds an empty word, so the word
  // being completed is always the last. The loop skips the program name and that last word,
  // tracking a pending option value, a "--" that ends options, and descent into a subcommand only
  // while no positional has been seen. In a short cluster like -vp the first letter naming a value
  // option stops the scan, and the next word is its value only when that letter ends the cluster.
  out += fn +
         "() {\n"
         "  local IFS=$' \\t\\n' line=${COMP_LINE:0:COMP_POINT}\n"
         "  local -a words=() candidates=()\n"
         "  read -ra words <<<\"$line\"\n"
         "  if [[ -z $line || $line == *[[:space:]] ]]; then words+=(\"\"); fi\n"
         "  local word=${words[${#words[@]}-1]} level=\"\" value_of=\"\" escaped=\"\" npos=0\n"
         "  local options value_options subcommands i j w\n"
         "  " +
         fn +
         "_level\n"
         "  for ((i = 1; i < ${#words[@]} - 1; i++)); do\n"
         "    w=${words[i]}\n"
         "    if [[ -n $value_of ]]; then\n"
         "      value_of=\"\"\n"
         "    elif [[ -z $escaped && $w == -- ]]; then\n"
         "      escaped=1\n"
         "    elif [[ -z $escaped && $w == --?* ]]; then\n"
         "      if [[ $w != *=* && \" $value_options \" == *\" $w \"* ]]; then value_of=$w; fi\n"
         "    elif [[ -z $escaped && $w == -?* ]]; then\n"
         "      for ((j = 1; j < ${#w}; j++)); do\n"
         "        if [[ \" $value_options \" == *\" -${w:j:1} \"* ]]; then\n"
         "          if ((j == ${#w} - 1)); then value_of=-${w:j:1}; fi\n"
         "          break\n"
         "        fi\n"
         "      done\n"
         "    elif [[ -z $escaped && $npos -eq 0 && \" $subcommands \" == *\" $w \"* ]]; then\n"
         "      level+=\" $w\"\n"
         "      " +
         fn +
         "_level\n"
         "    else\n"
         "      ((npos++))\n"
         "    fi\n"
         "  done\n"
         "  if [[ -n $value_of ]]; then\n"
         "    " +
         fn +
         "_values \"$level\" \"$value_of\" \"$word\"\n"
         "  elif [[ -z $escaped && $word == --*=* ]]; then\n"
         "    " +
         fn +
         "_values \"$level\" \"${word%%=*}\" \"${word#*=}\" \"${word%%=*}=\"\n"
         "  elif [[ -z $escaped && $word == -* ]]; then\n"
         "    " +
         fn +
         "_words \"$options\" \"$word\"\n"
         "  elif [[ -z $escaped && -n $subcommands && $npos -eq 0 ]]; then\n"
         "    " +
         fn +
         "_words \"$subcommands\" \"$word\"\n"
         "  else\n"
         "    " +
         fn +
         "_values \"$level\" \"#$npos\" \"$word\"\n"
         "    if [[ ${#candidates[@]} -eq 0 && -z $escaped ]]; then " +
         fn +
         "_words \"$options\" \"$word\"; fi\n"
         "  fi\n"
         "  # bash replaces only what follows the word's last word-break character ($2).\n"
         "  local cur=${2-}\n"
         "  local skip=$((${#word} - ${#cur}))\n"
         "  COMPREPLY=()\n"
         "  for w in \"${candidates[@]}\"; do COMPREPLY+=(\"${w:skip}\"); done\n"
         "}\n\n";
  // Binds the driver function to the program name.
  out += "complete -F " + fn + " " + name + "\n";
  return out;
}

// ---------------------------------------------------------------------------
// zsh

// `text` with a backslash before each of `chars` and before backslashes.
std::string backslashed(std::string_view text, std::string_view chars) {
  // Each listed character and each backslash gets a backslash in front: "a[b]" with "[]" gives
  // "a\[b\]".
  std::string out;
  for (char c : text) {
    if (c == '\\' || chars.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Text inside a bracketed description of _arguments.
std::string zsh_description(std::string_view text) { return backslashed(text, "[]"); }

// Text of the message part of an _arguments entry (between colons).
std::string zsh_message(std::string_view text) { return backslashed(text, ":"); }

std::string zsh_action(const std::string& fn, const std::vector<std::string>& fixed,
                       const Arg& arg) {
  // Fixed values use the parenthesized list form; a single space means a value is expected but no
  // matches are offered.
  if (!fixed.empty()) return "(" + joined(fixed) + ")";
  switch (arg.value_hint) {
    case Arg::ValueHint::SerialPort:
      return fn + "_ports";
    case Arg::ValueHint::FilePath:
      return "_files";
    case Arg::ValueHint::Any:
      break;
  }
  return " ";
}

std::vector<std::string> zsh_entries(const std::string& fn, const Command* parent,
                                     const Command& command) {
  std::vector<std::string> entries;
  for (const Arg* arg : args::sorted_options(command)) {
    const std::vector<std::string> words = option_words(*arg);
    std::string exclusion;
    // An option whose action is anything but Store gets "(- *)", so once it is typed no other
    // option or argument is offered.
    if (arg->action != Arg::Action::Store) {
      exclusion = "(- *)";
    } else if (!arg->multiple && !arg->overridable) {
      exclusion = "(" + joined(words) + ")";
    }
    std::string tail = "[" + zsh_description(arg->help) + "]";
    if (arg->takes_value()) {
      tail += ":" + zsh_message(arg->value_name) + ":" +
              zsh_action(fn, fixed_values(parent, command, *arg), *arg);
    }
    std::vector<std::string> forms;
    for (const std::string& word : words) {
      // Only short forms are two characters long ("-p"), so anything longer is a long form.
      const bool is_long = word.size() > 2;
      // "--port=" takes the value after an equals sign or as the next word, and "-p+" takes it
      // attached or as the next word.
      std::string form = word + (arg->takes_value() ? (is_long ? "=" : "+") : "");
      forms.push_back(form);
    }
    const std::string repeat = arg->multiple ? "*" : "";
    // With both forms, the quoted exclusion and tail surround an unquoted brace list such as
    // {-p+,--port=}, which the shell expands into one spec per form.
    if (forms.size() == 1) {
      std::string entry = exclusion;
      entry.append(repeat).append(forms[0]).append(tail);
      entries.push_back(single_quoted(entry));
    } else {
      entries.push_back(single_quoted(exclusion + repeat) + "{" + joined(forms, ",") + "}" +
                        single_quoted(tail));
    }
  }
  std::size_t index = 1;
  for (const Arg& arg : command.args) {
    if (arg.kind != Arg::Kind::Positional) continue;
    // zsh numbers positionals from 1, unlike the bash and fish output, which count from 0.
    const std::string position = arg.multiple ? "*" : std::to_string(index++);
    // "::" marks an optional positional; required and multiple ones use ":".
    const std::string optional = arg.required || arg.multiple ? ":" : "::";
    entries.push_back(single_quoted(position + optional + zsh_message(arg.value_name) + ":" +
                                    zsh_action(fn, fixed_values(parent, command, arg), arg)));
  }
  return entries;
}

std::string zsh_arguments(const std::vector<std::string>& entries, std::string_view indent,
                          std::string_view flags) {
  // The lone ":" ends _arguments' own flags, so specs that begin with "-" are not taken as flags.
  std::string out = std::string(indent) + "_arguments " + std::string(flags) + " :";
  for (const std::string& entry : entries) out += " \\\n" + std::string(indent) + "  " + entry;
  return out;
}

std::string zsh_completion_text(const Command& top) {
  const std::string name(top.name);
  const std::string fn = "_" + identifier(top.name);
  std::string out = "#compdef " + name + "\n";
  out += "# zsh completion for " + name + ", generated from its command-line definition.\n\n";
  if (uses_ports(top)) {
    out += "# The serial devices present; files when none matches what was typed.\n";
    out += "(( $+functions[" + fn + "_ports] )) ||\n" + fn +
           "_ports() {\n"
           "  local -a expl ports\n"
           "  ports=(/dev/serial/by-id/*(N) /dev/ttyUSB*(N) /dev/ttyACM*(N) /dev/ttyS*(N))\n"
           "  _wanted ports expl 'serial port' compadd -a ports || _files\n"
           "}\n\n";
  }
  out += fn + "() {\n";
  // With no subcommands, one _arguments call covers the whole command.
  if (top.subcommands.empty()) {
    out += zsh_arguments(zsh_entries(fn, nullptr, top), "  ", "-s -S") + "\n}\n\n";
    return out + fn + " \"$@\"\n";
  }
  std::vector<std::string> entries = zsh_entries(fn, nullptr, top);
  // Extra specs hand the first positional to the subcommand state and the remaining words to the
  // argument state, where $words[1] is the subcommand.
  entries.push_back("': :->subcommand'");
  entries.push_back("'*:: :->argument'");
  out += "  local curcontext=$curcontext state line ret=1\n  typeset -A opt_args\n";
  out += zsh_arguments(entries, "  ", "-C -s -S") + " && ret=0\n";
  out += "  case $state in\n    subcommand)\n      local -a subcommands=(\n";
  for (const Command& sub : top.subcommands) {
    out += "        " + single_quoted(zsh_message(sub.name) + ":" + std::string(sub.about)) + "\n";
  }
  out += "      )\n      _describe -t subcommands 'subcommand' subcommands && ret=0\n      ;;\n";
  // Sets the completion context to name the subcommand, for style lookups.
  out += "    argument)\n      curcontext=${curcontext%:*:*}:" + name + "-$words[1]:\n";
  out += "      case $words[1] in\n";
  for (const Command& sub : top.subcommands) {
    out += "        " + std::string(sub.name) + ")\n";
    // Each direct subcommand gets its own spec list, with top passed as parent so a help
    // subcommand completes its siblings.
    out += zsh_arguments(zsh_entries(fn, &top, sub), "          ", "-s -S") + " && ret=0\n";
    out += "          ;;\n";
  }
  out += "      esac\n      ;;\n  esac\n  return ret\n}\n\n";
  return out + fn + " \"$@\"\n";
}

// ---------------------------------------------------------------------------
// fish

std::string fish_quoted(std::string_view text) { return single_quoted(text, "\\'"); }

std::string fish_completion_text(const Command& top) {
  const std::string name(top.name);
  // Fish helper names use a double-underscore prefix, e.g. "__vantor_state" for the program
  // "vantor".
  const std::string fn = "__" + identifier(top.name);
  const std::string head = "complete -c " + name;
  std::string out =
      "# fish completion for " + name + ", generated from its command-line definition.\n\n";
  // Which subcommand the words before the cursor have entered, and how many
  // positional values they hold there.
  std::vector<std::string> value_options;
  std::vector<std::string> subcommand_lines;
  each_level(top, nullptr, "",
             [&](const Command*, const Command& command, const std::string& path) {
               std::vector<std::string> words;
               for (const Arg& arg : command.args) {
                 // Only options that take a value are listed, since the state walk needs them to
                 // skip their values.
                 if (!arg.takes_value() || arg.kind == Arg::Kind::Positional) continue;
                 for (const std::string& word : option_words(arg)) words.push_back(word);
               }
               value_options.push_back("        case " + fish_quoted(path) +
                                       "\n            set value_options " + joined(words) + "\n");
               std::vector<std::string> subs;
               for (const Command& sub : command.subcommands) subs.emplace_back(sub.name);
               subcommand_lines.push_back("        case " + fish_quoted(path) +
                                          "\n            set subcommands " + joined(subs) + "\n");
             });
  out +=
      "# Prints where the words before the cursor stand: the path of subcommands\n"
      "# entered, then the count of positional values given there.\n";
  // Follows the same word walk as the bash driver over the tokens before the cursor, without the
  // program name. In a short cluster, a value follows only when the cluster ends with the value
  // letter. It prints the level path on one line and the positional count on the next.
  out += "function " + fn +
         "_state\n"
         "    set -l words (commandline -opc)\n"
         "    set -e words[1]\n"
         "    set -l level ''\n"
         "    set -l npos 0\n"
         "    set -l value_of 0\n"
         "    set -l escaped 0\n"
         "    set -l value_options\n"
         "    set -l subcommands\n"
         "    " +
         fn +
         "_level_of ''\n"
         "    for w in $words\n"
         "        if test $value_of = 1\n"
         "            set value_of 0\n"
         "        else if test $escaped = 0; and test \"$w\" = --\n"
         "            set escaped 1\n"
         "        else if test $escaped = 0; and string match -qr -- '^--.' $w\n"
         "            if not string match -q -- '*=*' $w; and contains -- $w $value_options\n"
         "                set value_of 1\n"
         "            end\n"
         "        else if test $escaped = 0; and string match -qr -- '^-.' $w\n"
         "            for c in (string split '' -- (string sub -s 2 -- $w))\n"
         "                if contains -- -$c $value_options\n"
         "                    string match -q -- \"*$c\" $w; and set value_of 1\n"
         "                    break\n"
         "                end\n"
         "            end\n"
         "        else if test $escaped = 0; and test $npos = 0; and contains -- $w $subcommands\n"
         "            set level \"$level $w\"\n"
         "            " +
         fn +
         "_level_of $level\n"
         "        else\n"
         "            set npos (math $npos + 1)\n"
         "        end\n"
         "    end\n"
         "    echo $level\n"
         "    echo $npos\n"
         "end\n\n";
  out += "# Sets, in the caller, what the command at $argv[1] offers.\n";
  // --no-scope-shadowing lets its `set` calls change the value_options and subcommands locals of
  // the calling _state function.
  out += "function " + fn +
         "_level_of --no-scope-shadowing\n"
         "    set value_options\n"
         "    set subcommands\n"
         "    switch \"$argv[1]\"\n";
  for (const std::string& line : value_options) out += line;
  out += "    end\n    switch \"$argv[1]\"\n";
  for (const std::string& line : subcommand_lines) out += line;
  out += "    end\nend\n\n";
  out +=
      "# True when the cursor is at level $argv[1]; with $argv[2], also at that\n"
      "# positional value (a number, or * for any).\n";
  // Runs _state on each call and compares its level line with $argv[1], and its count with
  // $argv[2] when one is given.
  out += "function " + fn +
         "_at\n"
         "    set -l state (" +
         fn +
         "_state)\n"
         "    test \"$state[1]\" = \"$argv[1]\"; or return 1\n"
         "    set -q argv[2]; or return 0\n"
         "    test \"$argv[2]\" = '*'; or test \"$state[2]\" = \"$argv[2]\"\n"
         "end\n\n";
  if (uses_ports(top)) {
    out += "# The serial devices present that match the token; files when none does.\n";
    out += "function " + fn +
           "_ports\n"
           "    set -l token (string replace -r -- '^-[^=]*=' '' (commandline -ct))\n"
           "    set -l found\n"
           "    for f in " +
           std::string(kPortGlobs) +
           "\n"
           "        string match -q -- \"$token*\" $f; and set -a found $f\n"
           "    end\n"
           "    if set -q found[1]\n"
           "        printf '%s\\n' $found\n"
           "    else\n"
           "        __fish_complete_path $token\n"
           "    end\n"
           "end\n\n";
  }
  // Turns off file completion for every position, so only the candidates listed below are offered;
  // FilePath options turn it back on with -F.
  out += head + " -f\n";
  each_level(top, nullptr, "",
             [&](const Command* parent, const Command& command, const std::string& path) {
               // The condition used for this level, e.g. __name_at ' ping', quoted again as a
               // whole when passed to -n.
               const std::string at = fn + "_at " + fish_quoted(path);
               for (const Arg* arg : args::sorted_options(command)) {
                 std::string line = head + " -n " + fish_quoted(at);
                 if (arg->short_name != '\0') line += " -s " + std::string{arg->short_name};
                 if (!arg->long_name.empty()) line += " -l " + std::string(arg->long_name);
                 if (arg->takes_value()) {
                   const std::vector<std::string> fixed = fixed_values(parent, command, *arg);
                   if (!fixed.empty()) {
                     line += " -x -a " + fish_quoted(joined(fixed));
                   } else if (arg->value_hint == Arg::ValueHint::SerialPort) {
                     // The command substitution is quoted here, so fish runs the port helper each
                     // time it completes, not when the script is loaded.
                     line += " -x -a " + fish_quoted("(" + fn + "_ports)");
                   } else if (arg->value_hint == Arg::ValueHint::FilePath) {
                     // -r requires a value and -F offers file names for it.
                     line += " -r -F";
                   } else {
                     line += " -x";
                   }
                 }
                 out += line + " -d " + fish_quoted(arg->help) + "\n";
               }
               for (const Command& sub : command.subcommands) {
                 // Subcommands are offered only while no positional has been given at this level,
                 // hence the " 0".
                 out += head + " -n " + fish_quoted(at + " 0") + " -a " + std::string(sub.name) +
                        " -d " + fish_quoted(sub.about) + "\n";
               }
               std::size_t index = 0;
               for (const Arg& arg : command.args) {
                 if (arg.kind != Arg::Kind::Positional) continue;
                 // A multiple positional uses a quoted *, which reaches _at as the literal "*"
                 // that matches any count.
                 const std::string position = arg.multiple ? "'*'" : std::to_string(index++);
                 const std::vector<std::string> fixed = fixed_values(parent, command, arg);
                 // Positionals without fixed values get no line, so under the global -f nothing is
                 // offered for them.
                 if (fixed.empty()) continue;
                 std::string condition = at;
                 condition.append(" ").append(position);
                 out.append(head).append(" -n ").append(fish_quoted(condition));
                 out.append(" -a ").append(fish_quoted(joined(fixed))).append("\n");
               }
             });
  return out;
}

}  // namespace

// Each generator works on what args::with_builtins returns, not on the bare definition, so
// whatever that adds gets completions too.
std::string bash_completion(const args::Command& definition) {
  return bash_completion_text(args::with_builtins(definition).command());
}

std::string zsh_completion(const args::Command& definition) {
  return zsh_completion_text(args::with_builtins(definition).command());
}

std::string fish_completion(const args::Command& definition) {
  return fish_completion_text(args::with_builtins(definition).command());
}

}  // namespace vantor::docgen
