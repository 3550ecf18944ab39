/*
 * Builds a section-1 manual page in man macros from a command definition and a Manual's prose.
 * man_page first expands the definition with with_builtins, then writes the sections in order:
 * .TH, NAME, synopsis, DESCRIPTION, OPTIONS from arg_entries, subcommands, the manual's own
 * sections and SEE ALSO. Each argument becomes a .TP entry whose tag comes from arg_tag and whose
 * body comes from arg_body. Usage strings are split at spaces by usage_roff, and each word gets
 * its font from usage_word.
 */
#include "man_page.hpp"

#include <algorithm>
#include <cctype>

#include "roff.hpp"

namespace vantor::docgen {

namespace {

using args::Arg;
using args::Command;

// Each font change ends with \fR, so the next text is back in roman and the font does not carry
// over.
std::string bold(std::string_view text) { return "\\fB" + roff_escape(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff_escape(text) + "\\fR"; }

// The cast to unsigned char matters because std::toupper is undefined for negative values, which
// bytes above 127 give where char is signed.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// One word of a usage line: names in bold, placeholders in italics, brackets
// and ellipses as they are.
std::string usage_word(std::string_view word) {
  // A trailing "..." is peeled off first so it can follow a bracket or placeholder. For example,
  // "[SUBCOMMAND]..." becomes "[" + usage_word("SUBCOMMAND") + "]...", so SUBCOMMAND comes out
  // bold inside plain brackets. The size checks mean a bare "...", "[]" or "<>" is printed bold as
  // a literal name.
  std::string suffix;
  if (word.size() > 3 && word.substr(word.size() - 3) == "...") {
    suffix = "...";
    word.remove_suffix(3);
  }
  if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
    return "[" + usage_word(word.substr(1, word.size() - 2)) + "]" + suffix;
  }
  if (word.size() > 2 && word.front() == '<' && word.back() == '>') {
    return italic(word.substr(1, word.size() - 2)) + suffix;
  }
  if (word == "OPTIONS") return italic(word) + suffix;
  return bold(word) + suffix;
}

std::string usage_roff(std::string_view usage) {
  std::string out;
  while (!usage.empty()) {
    const std::size_t space = usage.find(' ');
    out += (out.empty() ? "" : " ") + usage_word(usage.substr(0, space));
    // By this point the last word has been taken whole. Without the break, space + 1 would wrap
    // npos to 0, remove_prefix(0) would change nothing, and the loop would never end.
    if (space == std::string_view::npos) break;
    usage.remove_prefix(space + 1);
  }
  return out;
}

// Closes the text with a period unless it already ends in '.', '?' or '!', so "Port to open"
// becomes "Port to open." and an empty text stays empty.
std::string sentence(std::string text) {
  if (!text.empty() && text.back() != '.' && text.back() != '?' && text.back() != '!') {
    text += '.';
  }
  return text;
}

// The tag of an argument's entry: "-p, --port PORT", "REQUEST_PAYLOAD".
std::string arg_tag(const Arg& arg) {
  // For a positional, the tag is its value name in italics, plus "..." when it may repeat. For an
  // option, the comma is written only when both a short and a long name exist.
  if (arg.kind == Arg::Kind::Positional) {
    return italic(arg.value_name) + (arg.multiple ? "..." : "");
  }
  std::string tag;
  if (arg.short_name != '\0') tag += bold(std::string{'-', arg.short_name});
  if (arg.short_name != '\0' && !arg.long_name.empty()) tag += ", ";
  if (!arg.long_name.empty()) tag += bold("--" + std::string(arg.long_name));
  if (arg.takes_value()) tag += " " + italic(arg.value_name);
  return tag;
}

std::string arg_body(const Arg& arg) {
  std::string body = roff_inline(sentence(std::string(arg.help)));
  if (!arg.details.empty()) body += " " + roff_inline(sentence(std::string(arg.details)));
  // Only the exception for each kind is noted: required options and optional positionals. Optional
  // options and required positionals get no note.
  if (arg.required && arg.kind != Arg::Kind::Positional) body += " Required.";
  if (arg.kind == Arg::Kind::Positional && !arg.required) body += " Optional.";
  if (arg.default_value) body += " Default: " + bold(*arg.default_value) + ".";
  if (arg.multiple && arg.kind != Arg::Kind::Positional) body += " May be given more than once.";
  // Values {"a","b"} give " One of: \fBa\fR, \fBb\fR.".
  if (!arg.possible_values.empty()) {
    body += " One of:";
    for (std::size_t i = 0; i < arg.possible_values.size(); ++i) {
      body += (i == 0 ? " " : ", ") + bold(arg.possible_values[i]);
    }
    body += ".";
  }
  return body + "\n";
}

// Entries for every argument; without the help switch where `with_help` is
// false (subcommands, whose help switch the section mentions once).
std::string arg_entries(const Command& command, bool with_help = true) {
  std::string out;
  // Positionals come first in declaration order, then the options in the order sorted_options
  // gives.
  for (const Arg& arg : command.args) {
    if (arg.kind == Arg::Kind::Positional) out += ".TP\n" + arg_tag(arg) + "\n" + arg_body(arg);
  }
  for (const Arg* arg : args::sorted_options(command)) {
    if (!with_help && arg->action == Arg::Action::Help) continue;
    out += ".TP\n" + arg_tag(*arg) + "\n" + arg_body(*arg);
  }
  return out;
}

std::string synopsis(const Command& top) {
  const std::string top_usage = args::usage_line(top, top.name);
  std::string out = ".SH SYNOPSIS\n" + usage_roff(top_usage) + "\n";
  // Each subcommand after what the top level needs before it.
  const std::string lead = top_usage.substr(0, top_usage.rfind(" <SUBCOMMAND>"));
  for (const Command& sub : top.subcommands) {
    const bool standalone = sub.name == "help";  // needs nothing from the top level
    const std::string usage = args::usage_line(
        sub, (standalone ? std::string(top.name) : lead) + " " + std::string(sub.name));
    out += ".br\n" + usage_roff(usage) + "\n";
  }
  std::string requests;
  // Options whose action is anything but Store are joined with " | " on a last line after the
  // program name.
  for (const Arg* arg : args::sorted_options(top)) {
    if (arg->action == Arg::Action::Store) continue;
    requests += (requests.empty() ? "" : " | ") + bold("--" + std::string(arg->long_name));
  }
  if (!requests.empty()) out += ".br\n" + bold(top.name) + " " + requests + "\n";
  return out;
}

std::string subcommands(const Command& top) {
  if (top.subcommands.empty()) return "";
  // The help switch is mentioned once here, which is why arg_entries is called with with_help
  // false below.
  std::string out = ".SH SUBCOMMANDS\n.PP\nEach subcommand also takes " + bold("-h") + ", " +
                    bold("--help") + " to show its help.\n";
  for (const Command& sub : top.subcommands) {
    const std::string usage = args::usage_line(sub, sub.name);
    out +=
        ".TP\n" + usage_roff(usage) + "\n" + roff_inline(sentence(std::string(sub.about))) + "\n";
    if (!sub.details.empty()) out += roff_inline(sentence(std::string(sub.details))) + "\n";
    const std::string entries = arg_entries(sub, false);
    // .RS and .RE indent the arguments under their subcommand's entry. They are written only when
    // there are entries, so no empty indented block appears.
    if (!entries.empty()) out += ".RS\n" + entries + ".RE\n";
  }
  return out;
}

}  // namespace

std::string man_page(const args::Command& definition, const Manual& manual) {
  // Expanding first means the builtin arguments are listed alongside the defined ones.
  const args::Expanded expanded = args::with_builtins(definition);
  const Command& top = expanded.command();
  std::string out;
  // The .TH fields are the upper-cased title, section 1, an empty date, the source as "name
  // version", and "User Commands".
  out += ".TH " + upper(roff_escape(top.name)) + " 1 \"\" \"" + roff_escape(top.name) + " " +
         roff_escape(top.version) + "\" \"User Commands\"\n";
  out += ".nh\n";  // no hyphenation: names and values are typed as printed
  out += ".SH NAME\n" + roff_escape(top.name) + " \\- " + roff_escape(manual.summary) + "\n";
  out += synopsis(top);
  out += ".SH DESCRIPTION\n";
  out += roff_blocks(manual.description);
  if (!top.long_about.empty()) out += roff_blocks(top.long_about);
  out += ".SH OPTIONS\n" + arg_entries(top);
  out += subcommands(top);
  for (const auto& [heading, body] : manual.sections) {
    // The heading is quoted so that a heading of several words stays one macro argument.
    out += ".SH \"" + upper(heading) + "\"\n" + roff_blocks(body);
  }
  if (!manual.see_also.empty()) {
    out += ".SH \"SEE ALSO\"\n";
    for (std::size_t i = 0; i < manual.see_also.size(); ++i) {
      const std::string& ref = manual.see_also[i];
      // "vantor(1)" becomes ".BR vantor (1)", putting the name in bold and the section in roman. A
      // comma follows every entry but the last.
      const std::size_t paren = ref.find('(');
      out += ".BR " + roff_escape(ref.substr(0, paren)) + " " + ref.substr(paren) +
             (i + 1 < manual.see_also.size() ? "," : "") + "\n";
    }
  }
  return out;
}

}  // namespace vantor::docgen
