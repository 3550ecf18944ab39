/*
 * Parses a command line against a declared tree of commands, options and positionals, and renders
 * the help screens and error messages. A Parser reads the words once, through one position shared
 * by nested Levels, so a subcommand's recursive parse consumes the rest of the line. Each word
 * becomes a long option, a group of short flags, a subcommand or a positional value recorded in
 * Matches. ArgList and SubcommandList add the help and version switches and the help subcommand as
 * views, and with_builtins writes them into owned storage. Failures become an Exit holding status,
 * stream and text; some are held, so a later help or version request still wins.
 */
#include "arg_parser.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "style.hpp"
#include "text.hpp"

namespace vantor::args {

namespace {

// Help text wraps to this many display columns; descriptions start after the widest entry plus
// kGap.
constexpr std::size_t kScreenWidth = 100;
constexpr std::string_view kIndent = "    ";
constexpr std::size_t kGap = 4;  // between an entry and its description
// A name is suggested only when its Jaro-Winkler score against the mistyped word exceeds this.
// "prot" against "port" scores about 0.925, so it is offered.
constexpr double kSuggestionThreshold = 0.8;
constexpr std::string_view kHelpCommand = "help";

// ---------------------------------------------------------------------------
// Styled text

const style::Style kErrorStyle{true, style::Color::of(style::BasicColor::Red)};
const style::Style kWarningStyle{false, style::Color::of(style::BasicColor::Yellow)};
const style::Style kGoodStyle{false, style::Color::of(style::BasicColor::Green)};

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so "é", two bytes, counts as
// one column. Each code point is treated as one column.
std::size_t display_width(std::string_view utf8) {
  std::size_t width = 0;
  for (const char c : utf8) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

// Text built piece by piece, each piece coloured or not; remembers the width it
// takes on screen.
class Styled final {
 public:
  explicit Styled(bool colour) : colour_(colour) {}

  Styled& plain(std::string_view s) { return add(s, nullptr); }
  Styled& good(std::string_view s) { return add(s, &kGoodStyle); }
  Styled& warning(std::string_view s) { return add(s, &kWarningStyle); }
  Styled& heading(std::string_view s) { return add(s, &kWarningStyle); }
  Styled& error(std::string_view s) { return add(s, &kErrorStyle); }
  Styled& append(const Styled& other) {
    text_ += other.text_;
    width_ += other.width_;
    return *this;
  }

  bool colour() const { return colour_; }
  std::size_t width() const { return width_; }
  const std::string& str() const { return text_; }

 private:
  // The width grows from the plain text alone, so the escape sequences added by style::render
  // never disturb the column arithmetic in write_section.
  Styled& add(std::string_view s, const style::Style* style) {
    text_ += style == nullptr ? std::string(s) : style::render(s, *style, colour_);
    width_ += display_width(s);
    return *this;
  }

  bool colour_;
  std::string text_;
  std::size_t width_ = 0;
};

// ---------------------------------------------------------------------------
// The definition with the parser's own switches and subcommand

constexpr Arg kHelpSwitch{.kind = Arg::Kind::Switch,
                          .id = "help",
                          .short_name = 'h',
                          .long_name = "help",
                          .help = "Print help information",
                          .action = Arg::Action::Help};

constexpr Arg kVersionSwitch{.kind = Arg::Kind::Switch,
                             .id = "version",
                             .short_name = 'V',
                             .long_name = "version",
                             .help = "Print version information",
                             .action = Arg::Action::Version};

// Its one positional takes several words; it is what the help subcommand's usage line and ARGS
// section show.
constexpr Arg kHelpCommandArgs[] = {{.kind = Arg::Kind::Positional,
                                     .id = "subcommand",
                                     .value_name = "SUBCOMMAND",
                                     .help = "The subcommand whose help message to display",
                                     .multiple = true}};

// The "help" subcommand takes no switches of its own: the words after it are
// read by `Parser::help_request`.
constexpr Command kHelpSubcommand{
    .name = kHelpCommand,
    .about = "Print this message or the help of the given subcommand(s)",
    .args = kHelpCommandArgs};

// Identifies the help subcommand by the address of its argument array, not by its name. A
// definition's own command called "help" is therefore not taken for it, while copies made by
// with_builtins, which keep that array, still are.
bool is_help_subcommand(const Command& command) {
  return command.args.data() == std::data(kHelpCommandArgs);
}

// Whether `command` already holds the parser's switches (written out by
// `with_builtins`); a definition never defines them itself.
bool has_builtin_switches(const Command& command) {
  // A Store action marks an ordinary argument. Any other action means the help or version switch
  // is already among the args, as after with_builtins, so ArgList adds nothing more.
  return std::any_of(command.args.begin(), command.args.end(),
                     [](const Arg& arg) { return arg.action != Arg::Action::Store; });
}

// Walks a list that gives its elements by index, for range-for.
template <typename List>
class IndexIterator final {
 public:
  IndexIterator(const List& list, std::size_t at) : list_(&list), at_(at) {}
  decltype(auto) operator*() const { return (*list_)[at_]; }
  IndexIterator& operator++() {
    ++at_;
    return *this;
  }
  // Only positions are compared, which is enough within one list as range-for uses it; C++20
  // derives the needed != from this ==.
  bool operator==(const IndexIterator& other) const { return at_ == other.at_; }

 private:
  const List* list_;
  std::size_t at_;
};

// The arguments of a command as the parser sees them: its own, then the help
// switch and, where a version is given, the version switch. Nothing is copied.
class ArgList final {
 public:
  explicit ArgList(const Command& command) : own_(command.args) {
    // Neither the help subcommand nor an already expanded command gets switches added. Otherwise
    // help comes first, and version follows only when this command has a version string, so a
    // subcommand without its own version has no -V.
    if (is_help_subcommand(command) || has_builtin_switches(command)) return;
    added_[added_count_++] = &kHelpSwitch;
    if (!command.version.empty()) added_[added_count_++] = &kVersionSwitch;
  }

  std::size_t size() const { return own_.size() + added_count_; }
  const Arg& operator[](std::size_t i) const {
    // Indexes past the command's own args reach the added switches: with 3 own args, index 3 is
    // help and index 4 is version.
    return i < own_.size() ? own_[i] : *added_[i - own_.size()];
  }

  IndexIterator<ArgList> begin() const { return {*this, 0}; }
  IndexIterator<ArgList> end() const { return {*this, size()}; }

 private:
  std::span<const Arg> own_;
  std::array<const Arg*, 2> added_{};
  std::size_t added_count_ = 0;
};

// The subcommands of a command as the parser sees them: its own, then, when
// it has any, the "help" subcommand.
class SubcommandList final {
 public:
  // The help subcommand is added only to commands that have subcommands and do not already list
  // it, so an expanded definition never gets a second one.
  explicit SubcommandList(const Command& command)
      : own_(command.subcommands),
        with_help_(!own_.empty() && !std::any_of(own_.begin(), own_.end(), is_help_subcommand)) {}

  std::size_t size() const { return own_.size() + (with_help_ ? 1 : 0); }
  const Command& operator[](std::size_t i) const {
    return i < own_.size() ? own_[i] : kHelpSubcommand;
  }

  IndexIterator<SubcommandList> begin() const { return {*this, 0}; }
  IndexIterator<SubcommandList> end() const { return {*this, size()}; }

 private:
  std::span<const Command> own_;
  bool with_help_;
};

// Returns the first subcommand with that name, searching the command's own before the added help
// subcommand. The pointer refers into the definition or to the static kHelpSubcommand.
const Command* find_subcommand(const Command& command, std::string_view name) {
  for (const Command& sub : SubcommandList(command)) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

const Arg* find_long(const Command& command, std::string_view name) {
  for (const Arg& arg : ArgList(command)) {
    if (arg.kind != Arg::Kind::Positional && !arg.long_name.empty() && arg.long_name == name) {
      return &arg;
    }
  }
  return nullptr;
}

const Arg* find_short(const Command& command, char32_t c) {
  for (const Arg& arg : ArgList(command)) {
    // The short name's byte is compared as a code point, so "-p" matches 'p'.
    if (arg.kind != Arg::Kind::Positional && arg.short_name != '\0' &&
        static_cast<char32_t>(static_cast<unsigned char>(arg.short_name)) == c) {
      return &arg;
    }
  }
  return nullptr;
}

// Only the command's own args are searched, since the added switches are never positional;
// definition order is the order in which values fill the slots.
std::vector<const Arg*> positionals(const Command& command) {
  std::vector<const Arg*> out;
  for (const Arg& arg : command.args) {
    if (arg.kind == Arg::Kind::Positional) out.push_back(&arg);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Display forms and usage lines

std::string value_placeholder(const Arg& arg) {
  // A multiple argument gets a trailing "...", as in "<FILE>...".
  return "<" + std::string(arg.value_name) + ">" + (arg.multiple ? "..." : "");
}

// How messages name an argument: "--port <PORT>", "--debug", "<MODEL_ID>".
std::string display_form(const Arg& arg) {
  if (arg.kind == Arg::Kind::Positional) return value_placeholder(arg);
  // With no long name the short form is used, as "-p".
  std::string out =
      arg.long_name.empty() ? std::string{'-', arg.short_name} : "--" + std::string(arg.long_name);
  if (arg.takes_value()) out += " " + value_placeholder(arg);
  return out;
}

}  // namespace

// For an optional --debug, a required --port taking PORT and a required MODEL_ID, the result is
// "prog [OPTIONS] --port <PORT> <MODEL_ID>". Optional positionals appear in brackets, and any
// subcommands add " <SUBCOMMAND>".
std::string usage_line(const Command& command, std::string_view usage_name) {
  std::string out(usage_name);
  // The parser's own switches are never the reason for "[OPTIONS]".
  const bool has_optional_flags =
      std::any_of(command.args.begin(), command.args.end(), [](auto& a) {
        return a.kind != Arg::Kind::Positional && !a.required && a.action == Arg::Action::Store;
      });
  if (has_optional_flags) out += " [OPTIONS]";
  for (const Arg& arg : command.args) {
    if (arg.kind != Arg::Kind::Positional && arg.required) out += " " + display_form(arg);
  }
  // Positionals follow the required options in definition order, the order in which the parser
  // fills them.
  for (const Arg* arg : positionals(command)) {
    const std::string name = arg->required ? "<" + std::string(arg->value_name) + ">"
                                           : "[" + std::string(arg->value_name) + "]";
    out += " " + name + (arg->multiple ? "..." : "");
  }
  if (!command.subcommands.empty()) out += " <SUBCOMMAND>";
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// Help screens

struct Entry {
  Styled name;
  std::string description;
};

// Builds entries such as "-p, --port <PORT>". A missing short name is replaced by four spaces, the
// width of "-p, ", so all long names start in one column.
Styled flag_entry(const Arg& arg, bool colour) {
  Styled out(colour);
  if (arg.short_name != '\0') {
    out.good(std::string{'-', arg.short_name});
  } else {
    out.plain(kIndent);  // keeps long names aligned under those that have a short one
  }
  if (arg.short_name != '\0' && !arg.long_name.empty()) out.plain(", ");
  if (!arg.long_name.empty()) out.good("--" + std::string(arg.long_name));
  if (arg.takes_value()) out.plain(" ").good(value_placeholder(arg));
  return out;
}

// Appends the default and the allowed values to the help text, e.g. "Baud rate [default: 115200]
// [possible values: 9600, 115200]".
std::string description(const Arg& arg) {
  std::string out(arg.help);
  if (arg.default_value) out += " [default: " + std::string(*arg.default_value) + "]";
  if (!arg.possible_values.empty()) {
    out += " [possible values: ";
    for (std::size_t i = 0; i < arg.possible_values.size(); ++i) {
      out += (i == 0 ? "" : ", ") + std::string(arg.possible_values[i]);
    }
    out += "]";
  }
  return out;
}

// Options sort by short letter, lowercase before the uppercase of the same letter;
// one without a short name sorts by its long name.
std::string option_sort_key(const Arg& arg) {
  // A letter's lowercase and uppercase fold to one key plus a tie-breaker digit: 'v' gives "v0"
  // and 'V' gives "v1", so -v sorts just before -V. A long name with no short one is compared with
  // these keys as plain text.
  if (arg.short_name == '\0') return std::string(arg.long_name);
  const char c = arg.short_name;
  const bool lower = c >= 'a' && c <= 'z';
  const char folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return std::string{folded, lower ? '0' : '1'};
}

// Greedy word wrapping: each line holds as many words as fit in `width`.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  // The loop runs one step past the last space so the final word is read, and an empty text yields
  // one empty line. A word wider than width is never split; it takes a line of its own.
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // Width is measured in code points; the +1 is the joining space.
    if (line.empty() || display_width(line) + 1 + display_width(word) <= width) {
      line += (line.empty() ? "" : " ") + word;
    } else {
      lines.push_back(line);
      line = word;
    }
    start = end + 1;
  }
  lines.push_back(line);
  return lines;
}

// Each paragraph of `text` (separated by empty lines) wrapped to the screen.
std::string wrap_paragraphs(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    // Only a double newline separates paragraphs; single newlines stay inside the text handed to
    // wrap. A blank line is put between paragraphs.
    std::size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    if (!out.empty()) out += "\n";
    for (const std::string& line :
         wrap(std::string(text.substr(start, end - start)), kScreenWidth)) {
      out += line + "\n";
    }
    start = end + 2;
  }
  return out;
}

void write_section(Styled& out, std::string_view heading, const std::vector<Entry>& entries) {
  if (entries.empty()) return;
  std::size_t widest = 0;
  for (const Entry& e : entries) widest = std::max(widest, e.name.width());
  // Descriptions start at one column for the whole section: indent, widest name, then the gap.
  // With a widest name of 20 the column is 28 and 72 columns remain for text; if the column
  // reaches the screen width, descriptions wrap to the full width instead.
  const std::size_t column = kIndent.size() + widest + kGap;
  const std::size_t room = column < kScreenWidth ? kScreenWidth - column : kScreenWidth;
  out.plain("\n").heading(heading).plain("\n");
  for (const Entry& e : entries) {
    out.plain(kIndent).append(e.name);
    if (e.description.empty()) {
      out.plain("\n");
      continue;
    }
    const std::vector<std::string> lines = wrap(e.description, room);
    // Pads each name out to the shared column, and indents continuation lines by the whole column
    // so wrapped text stays aligned.
    out.plain(std::string(column - kIndent.size() - e.name.width(), ' ')).plain(lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      out.plain("\n").plain(std::string(column, ' ')).plain(lines[i]);
    }
    out.plain("\n");
  }
}

std::vector<Entry> positional_entries(const Command& command, bool colour) {
  std::vector<Entry> entries;
  for (const Arg& arg : command.args) {
    if (arg.kind != Arg::Kind::Positional) continue;
    entries.push_back({Styled(colour).good(value_placeholder(arg)), description(arg)});
  }
  return entries;
}

std::vector<Entry> option_entries(const Command& command, bool colour) {
  // Options come in sorted_options order, which includes the added help and version switches.
  const std::vector<const Arg*> options = sorted_options(command);
  std::vector<Entry> entries;
  entries.reserve(options.size());
  for (const Arg* arg : options) entries.push_back({flag_entry(*arg, colour), description(*arg)});
  return entries;
}

std::vector<Entry> subcommand_entries(const Command& command, bool colour) {
  const SubcommandList list(command);
  std::vector<const Command*> subs;
  subs.reserve(list.size());
  for (const Command& sub : list) subs.push_back(&sub);
  // Sorted by name. The sort is stable, so equal names keep their given order, with the added help
  // subcommand after the command's own.
  std::stable_sort(subs.begin(), subs.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::vector<Entry> entries;
  entries.reserve(subs.size());
  for (const Command* sub : subs)
    entries.push_back({Styled(colour).good(sub->name), std::string(sub->about)});
  return entries;
}

// `usage_name` is the program name followed by the subcommand names leading to
// `command`; the top-level screen is headed by the definition's own name. A
// screen without a version keeps the space after its title.
std::string help_screen(const Command& command, const std::string& usage_name, bool top_level,
                        bool colour) {
  Styled out(colour);
  // A subcommand screen is titled by its usage path with spaces turned into hyphens, so "prog
  // flash" becomes "prog-flash".
  std::string title = top_level ? std::string(command.name) : usage_name;
  std::replace(title.begin(), title.end(), ' ', '-');
  out.plain(title + " " + std::string(command.version) + "\n");
  if (!command.about.empty()) out.plain(std::string(command.about) + "\n");
  if (!command.long_about.empty()) out.plain("\n").plain(wrap_paragraphs(command.long_about));
  out.plain("\n").heading("USAGE:").plain("\n");
  out.plain(kIndent).plain(usage_line(command, usage_name)).plain("\n");
  // Sections print in a fixed order, and write_section omits an empty one, so a command without
  // positionals has no ARGS heading.
  write_section(out, "ARGS:", positional_entries(command, colour));
  write_section(out, "OPTIONS:", option_entries(command, colour));
  write_section(out, "SUBCOMMANDS:", subcommand_entries(command, colour));
  return out.str();
}

// ---------------------------------------------------------------------------
// Suggestions

std::u32string code_points(std::string_view utf8) {
  // Invalid bytes are first replaced by utf8_lossy, so next_code_point decodes only valid text.
  const std::string valid = text::utf8_lossy(utf8);
  std::u32string out;
  for (std::size_t pos = 0; pos < valid.size();) out.push_back(text::next_code_point(valid, pos));
  return out;
}

// The Jaro similarity. A character of `a` matches an equal, not yet matched
// character of `b` within half the longer length less one of its position; each
// match found to the left of the previous one counts as a transposition.
double jaro(const std::u32string& a, const std::u32string& b) {
  // Two empty strings are equal, and an empty string matches nothing. Two one-character strings
  // are compared directly, because the window formula below would wrap around below zero for them.
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  if (a.size() == 1 && b.size() == 1) return a == b ? 1.0 : 0.0;
  // For two strings of length 4 the window is 1, so each character of a may match b at its own
  // position or one position either side.
  const std::size_t range = std::max(a.size(), b.size()) / 2 - 1;
  std::vector<bool> taken(b.size(), false);
  double matches = 0.0;
  double transpositions = 0.0;
  std::size_t previous = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t low = i > range ? i - range : 0;
    const std::size_t high = std::min(b.size() - 1, i + range);
    for (std::size_t j = low; j <= high; ++j) {
      if (taken[j] || a[i] != b[j]) continue;
      taken[j] = true;
      matches += 1.0;
      // Traced for "port" against "prot": p matches at 0, o at 2, r at 1 (left of 2, one
      // transposition) and t at 3. Four matches and one transposition give (1 + 1 + 3/4) / 3,
      // about 0.917.
      if (j < previous) transpositions += 1.0;
      previous = j;
      break;
    }
  }
  if (matches == 0.0) return 0.0;
  const double a_len = static_cast<double>(a.size());
  const double b_len = static_cast<double>(b.size());
  return (1.0 / 3.0) * (matches / a_len + matches / b_len + (matches - transpositions) / matches);
}

// The names similar enough to `word`, least similar first (ties in given order).
// The names are views of a definition's texts.
std::vector<std::string> similar_names(std::string_view word,
                                       std::span<const std::string_view> names) {
  std::vector<std::pair<double, std::string_view>> scored;
  for (const std::string_view name : names) {
    const double score = jaro_winkler(word, name);
    if (score > kSuggestionThreshold) scored.emplace_back(score, name);
  }
  // Ascending order puts the best match last. Stability keeps equal scores in their given order,
  // so most_similar picks the later of two equally close names.
  std::stable_sort(scored.begin(), scored.end(),
                   [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(scored.size());
  for (const auto& [score, name] : scored) out.emplace_back(name);
  return out;
}

std::optional<std::string> most_similar(std::string_view word,
                                        std::span<const std::string_view> names) {
  std::vector<std::string> similar = similar_names(word, names);
  if (similar.empty()) return std::nullopt;
  return similar.back();
}

std::vector<std::string_view> long_names(const Command& command) {
  std::vector<std::string_view> out;
  for (const Arg& arg : ArgList(command)) {
    if (arg.kind != Arg::Kind::Positional && !arg.long_name.empty()) out.push_back(arg.long_name);
  }
  return out;
}

std::vector<std::string_view> subcommand_names(const Command& command) {
  std::vector<std::string_view> out;
  for (const Command& sub : SubcommandList(command)) out.push_back(sub.name);
  return out;
}

struct FlagSuggestion {
  std::string long_name;
  std::optional<std::string> subcommand;  // set: the option belongs after this subcommand
};

// A long option of `command` close to `name`; failing that, one of a subcommand
// named later on the line (the earliest named wins).
std::optional<FlagSuggestion> suggest_flag(const Command& command, std::string_view name,
                                           const std::vector<std::string>& later_words) {
  // A close option of the current command always wins; only when there is none are the subcommands
  // named later on the line searched.
  if (auto own = most_similar(name, long_names(command))) return FlagSuggestion{*own, {}};
  std::optional<FlagSuggestion> best;
  // best_at starts at the number of later words, so a subcommand that does not appear later on the
  // line is skipped. Each candidate kept must appear earlier than the one before it.
  std::size_t best_at = later_words.size();
  for (const Command& sub : SubcommandList(command)) {
    const auto at = std::find(later_words.begin(), later_words.end(), sub.name);
    const auto index = static_cast<std::size_t>(at - later_words.begin());
    if (index >= best_at) continue;
    if (auto candidate = most_similar(name, long_names(sub))) {
      best = FlagSuggestion{*candidate, std::string(sub.name)};
      best_at = index;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// Messages

std::string debug_quote_lossy(std::string_view s) {
  // validate_utf8 yields a value only for invalid text, so only such words are converted lossily
  // before quoting.
  return text::debug_quote(text::validate_utf8(s) ? text::utf8_lossy(s) : std::string(s));
}

void add_hyphen_hint(Styled& message, std::string_view word) {
  // Only words starting with '-' get the hint about passing them after "--".
  if (word.empty() || word.front() != '-') return;
  const std::string w(word);
  message.plain("\n\n\tIf you tried to supply `" + w + "` as a value rather than a flag, use `-- " +
                w + "`");
}

Styled unexpected_message(bool colour, std::string_view word,
                          const std::optional<FlagSuggestion>& suggestion = std::nullopt) {
  Styled m(colour);
  m.plain("Found argument '")
      .warning(word)
      .plain("' which wasn't expected, or isn't valid in this context");
  if (suggestion) {
    m.plain("\n\n\tDid you mean ");
    if (suggestion->subcommand) {
      m.plain("to put '").good("--" + suggestion->long_name).plain("' after the subcommand '");
      m.good(*suggestion->subcommand).plain("'?");
    } else {
      m.plain("'").good("--" + suggestion->long_name).plain("'?");
    }
  }
  add_hyphen_hint(m, word);
  return m;
}

Styled mistyped_subcommand_message(bool colour, std::string_view word,
                                   const std::vector<std::string>& candidates,
                                   const std::string& program) {
  Styled m(colour);
  // Candidates are listed in similar_names order, least similar first, joined by " or ".
  m.plain("The subcommand '").warning(word).plain("' wasn't recognized\n\n\tDid you mean ");
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    m.plain(i == 0 ? "'" : " or '").good(candidates[i]).plain("'");
  }
  // The re-run hint uses the usage path given by the caller, so it names the command at which the
  // word was read.
  m.plain("?\n\nIf you believe you received this message in error, try re-running with '" +
          program + " -- " + std::string(word) + "'");
  return m;
}

Styled missing_required_message(bool colour, const std::vector<const Arg*>& missing) {
  Styled m(colour);
  m.plain("The following required arguments were not provided:");
  for (const Arg* arg : missing) m.plain("\n").plain(kIndent).good(display_form(*arg));
  return m;
}

Styled missing_value_message(bool colour, const Arg& arg) {
  Styled m(colour);
  m.plain("The argument '")
      .warning(display_form(arg))
      .plain("' requires a value but none was supplied");
  return m;
}

Styled repeated_message(bool colour, const Arg& arg) {
  Styled m(colour);
  m.plain("The argument '")
      .warning(display_form(arg))
      .plain("' was provided more than once, but cannot be used multiple times");
  return m;
}

Styled invalid_value_message(bool colour, const Arg& arg, std::string_view value,
                             const std::string& reason) {
  Styled m(colour);
  m.plain("Invalid value ").warning(debug_quote_lossy(value));
  m.plain(" for '").warning(display_form(arg)).plain("': " + reason);
  return m;
}

Styled not_possible_message(bool colour, const Arg& arg, std::string_view value) {
  Styled m(colour);
  m.warning(debug_quote_lossy(value)).plain(" isn't a valid value for '");
  m.warning(display_form(arg)).plain("'\n\t[possible values: ");
  for (std::size_t i = 0; i < arg.possible_values.size(); ++i) {
    m.plain(i == 0 ? "" : ", ").good(arg.possible_values[i]);
  }
  m.plain("]");
  // After every allowed value is listed, the closest one is offered if it clears the suggestion
  // threshold.
  if (auto close = most_similar(value, arg.possible_values)) {
    m.plain("\n\n\tDid you mean ").good(text::debug_quote(*close)).plain("?");
  }
  return m;
}

Styled invalid_utf8_message(bool colour) {
  Styled m(colour);
  m.plain("Invalid UTF-8 was detected in one or more arguments");
  return m;
}

// Uses the last path component of the first argument, after trailing slashes are dropped:
// "/usr/bin/tool/" gives "tool". An empty list, "/", ".", ".." or a name that is not valid UTF-8
// falls back to the definition's name.
std::string program_name(const std::vector<std::string>& args, std::string_view fallback) {
  if (args.empty()) return std::string(fallback);
  std::string_view path = args.front();
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || text::validate_utf8(last))
    return std::string(fallback);
  return std::string(last);
}

// A lone "-" is not a flag, so it is taken as an ordinary value.
bool looks_like_flag(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

// ---------------------------------------------------------------------------
// Parsing

class Parser final {
 public:
  // Both references are kept, so the definition and the argument list must outlive the Parser.
  Parser(const Command& definition, const std::vector<std::string>& args, Colour colour)
      : root_(definition), args_(args), program_(program_name(args, root_.name)), colour_(colour) {}

  // A held problem is reported unless a help or version request comes later on
  // the line.
  Result<Matches, Exit> run() {
    Result<Matches, Exit> result = parse_command(root_, program_);
    // A held problem overrides success and every non-zero exit, including the help screen printed
    // on stderr for a missing subcommand. Only a status-0 exit, from a help or version request,
    // beats it.
    if (held_ && (result || result.error().status != 0)) return unexpected(std::move(*held_));
    return result;
  }

 private:
  using Stop = std::optional<Exit>;

  // One command being parsed.
  struct Level {
    const Command& command;
    std::string usage_name;
    Matches matches;
    std::vector<std::string> given;  // ids of the options and switches met
    std::size_t next_positional = 0;
    bool escaped = false;  // "--" was met: every later word is a value
  };

  Result<Matches, Exit> parse_command(const Command& command, std::string usage_name);
  Stop parse_word(Level& level, const std::string& word);
  Stop parse_long(Level& level, const std::string& word);
  Stop parse_short_group(Level& level, const std::string& word);
  Stop take(Level& level, const Arg& arg, std::string_view word,
            std::optional<std::string_view> attached);
  Stop take_value_word(Level& level, const Arg& arg);
  Stop parse_value_word(Level& level, const std::string& word);
  Stop enter_subcommand(Level& level, const Command& sub);
  Exit help_request(const Level& level);
  Stop finish(Level& level);
  Stop check_values(const Level& level);

  Exit problem(const Level& level, const Styled& message) const {
    return problem(level.command, level.usage_name, message);
  }
  Exit problem(const Command& command, const std::string& usage_name, const Styled& message) const;
  Exit help_exit(const Command& command, const std::string& usage_name, bool to_stderr) const;
  std::vector<std::string> later_words() const {
    return {args_.begin() + static_cast<std::ptrdiff_t>(next_), args_.end()};
  }
  bool invalid_utf8(std::string_view word) const { return text::validate_utf8(word).has_value(); }
  void hold(Exit exit) {
    if (!held_) held_ = std::move(exit);
  }

  const Command& root_;
  const std::vector<std::string>& args_;
  const std::string program_;
  const Colour colour_;
  // Reading starts past the program name. Every Level shares this position: a subcommand parsed
  // recursively advances it, and its caller sees those words as consumed.
  std::size_t next_ = 1;  // the next word to read
  // The first problem met that leaves the rest of the line readable (an option
  // given twice, or followed by a flag instead of its value): the words after it
  // are still read, for a help or version request.
  Stop held_;
};

Result<Matches, Exit> Parser::parse_command(const Command& command, std::string usage_name) {
  Level level{command, std::move(usage_name), {}, {}};
  // The loop ends once a subcommand has been parsed, because that nested parse has already read
  // the rest of the line.
  while (next_ < args_.size() && level.matches.subcommand.empty()) {
    const std::string& word = args_[next_++];
    if (Stop stop = parse_word(level, word)) return unexpected(std::move(*stop));
  }
  if (Stop stop = finish(level)) return unexpected(std::move(*stop));
  return std::move(level.matches);
}

Parser::Stop Parser::parse_word(Level& level, const std::string& word) {
  // Every word is checked for valid UTF-8 before anything else, even after "--".
  if (invalid_utf8(word)) return problem(level, invalid_utf8_message(colour_.on_stderr));
  if (level.escaped) return parse_value_word(level, word);
  if (word == "--") {
    level.escaped = true;
    return std::nullopt;
  }
  // The size test keeps "--" itself out, since it is handled just above; a single dash followed by
  // more characters is a group of short flags.
  if (word.size() > 2 && word.compare(0, 2, "--") == 0) return parse_long(level, word);
  if (looks_like_flag(word)) return parse_short_group(level, word);
  return parse_value_word(level, word);
}

Parser::Stop Parser::parse_long(Level& level, const std::string& word) {
  const std::string_view body = std::string_view(word).substr(2);
  const std::size_t equals = body.find('=');
  const std::string_view name = body.substr(0, equals);
  std::optional<std::string_view> attached;
  // "--port=8080" gives name "port" and value "8080". "--port=" gives an empty value, which still
  // counts as attached.
  if (equals != std::string_view::npos) attached = body.substr(equals + 1);
  const Arg* arg = find_long(level.command, name);
  if (arg != nullptr) return take(level, *arg, word, attached);
  // For a word such as "--=x", which has no name, the message shows the whole word.
  const std::string flag = name.empty() ? word : "--" + std::string(name);
  const auto suggestion = suggest_flag(level.command, name, later_words());
  return problem(level, unexpected_message(colour_.on_stderr, flag, suggestion));
}

Parser::Stop Parser::parse_short_group(Level& level, const std::string& word) {
  std::size_t pos = 1;
  while (pos < word.size()) {
    const std::size_t start = pos;
    // Decoding by code point means an unknown multi-byte letter is reported whole.
    const char32_t c = text::next_code_point(word, pos);
    const Arg* arg = find_short(level.command, c);
    if (arg == nullptr) {
      const std::string flag = "-" + word.substr(start, pos - start);
      return problem(level, unexpected_message(colour_.on_stderr, flag));
    }
    // A value-taking flag ends the group, and the rest of the word, with one leading '=' stripped,
    // is its value. So "-vp8080" sets v and gives p "8080", and "-p=8080" gives "8080". When it is
    // the group's last letter, its value comes from the next word.
    if (arg->takes_value() && pos < word.size()) {
      std::string_view rest = std::string_view(word).substr(pos);
      if (rest.front() == '=') rest.remove_prefix(1);
      return take(level, *arg, word, rest);
    }
    if (Stop stop = take(level, *arg, word, std::nullopt)) return stop;
  }
  return std::nullopt;
}

// Records one occurrence of `arg`, met in `word`, with its value attached to the
// word or, failing that, in the next word.
Parser::Stop Parser::take(Level& level, const Arg& arg, std::string_view word,
                          std::optional<std::string_view> attached) {
  // A switch given a value, as in "--debug=1", is rejected, and the message names the whole word.
  if (!arg.takes_value() && attached) {
    return problem(level, unexpected_message(colour_.on_stderr, word));
  }
  // Help shows the screen of the command being parsed, on stdout with status 0. Version always
  // prints the root's name and version.
  if (arg.action == Arg::Action::Help) return help_exit(level.command, level.usage_name, false);
  if (arg.action == Arg::Action::Version) {
    return Exit{0, false, std::string(root_.name) + " " + std::string(root_.version) + "\n"};
  }
  const bool repeatable = arg.multiple || arg.overridable;
  // An overridable argument drops its earlier values, so the last occurrence wins; a multiple one
  // accumulates them.
  if (arg.overridable) {
    const auto found = level.matches.values.find(arg.id);
    if (found != level.matches.values.end()) level.matches.values.erase(found);
  }
  // A repeated non-repeatable argument is held rather than reported at once, and its value is
  // still recorded below. Only its first occurrence goes into given.
  if (!repeatable &&
      std::find(level.given.begin(), level.given.end(), arg.id) != level.given.end()) {
    hold(problem(level, repeated_message(colour_.on_stderr, arg)));
  } else {
    level.given.emplace_back(arg.id);
  }
  if (!arg.takes_value()) {
    // A switch is recorded once per occurrence, so repeats appear more than once.
    level.matches.switches.emplace_back(arg.id);
    return std::nullopt;
  }
  if (attached) {
    level.matches.values[arg.id].emplace_back(*attached);
    return std::nullopt;
  }
  return take_value_word(level, arg);
}

Parser::Stop Parser::take_value_word(Level& level, const Arg& arg) {
  // At the end of the line, a missing value stops the parse at once.
  if (next_ >= args_.size()) return problem(level, missing_value_message(colour_.on_stderr, arg));
  // A following flag is not consumed as the value: the problem is held and the flag is parsed
  // next, so a later --help still shows help. The argument is left with no value recorded.
  if (looks_like_flag(args_[next_])) {
    hold(problem(level, missing_value_message(colour_.on_stderr, arg)));
    return std::nullopt;
  }
  const std::string& value = args_[next_++];
  if (invalid_utf8(value)) return problem(level, invalid_utf8_message(colour_.on_stderr));
  level.matches.values[arg.id].push_back(value);
  return std::nullopt;
}

// A word that is not an option: a subcommand name, the next positional value,
// or a word that has no place here.
Parser::Stop Parser::parse_value_word(Level& level, const std::string& word) {
  // Subcommand names are recognised only before "--"; after it, every word fills a positional.
  if (!level.escaped) {
    if (const Command* sub = find_subcommand(level.command, word)) {
      return enter_subcommand(level, *sub);
    }
  }
  const std::vector<const Arg*> slots = positionals(level.command);
  if (level.next_positional < slots.size()) {
    const Arg& slot = *slots[level.next_positional];
    level.matches.values[slot.id].push_back(word);
    // A multiple positional stays current and takes every later value word.
    if (!slot.multiple) ++level.next_positional;
    return std::nullopt;
  }
  if (!level.escaped) {
    // A word beyond the positionals is compared with the subcommand names, so a mistyped one can
    // be suggested.
    const auto candidates = similar_names(word, subcommand_names(level.command));
    if (!candidates.empty()) {
      return problem(level, mistyped_subcommand_message(colour_.on_stderr, word, candidates,
                                                        level.usage_name));
    }
  }
  return problem(level, unexpected_message(colour_.on_stderr, word));
}

Parser::Stop Parser::enter_subcommand(Level& level, const Command& sub) {
  // The help subcommand is matched by name here and handled by help_request instead of being
  // parsed like the others.
  if (sub.name == kHelpCommand) return help_request(level);
  // The nested parse extends the usage path, e.g. "prog" to "prog flash", which its messages and
  // help screens show.
  auto parsed = parse_command(sub, level.usage_name + " " + std::string(sub.name));
  // A stop inside the subcommand, an error or a help screen, ends the whole parse.
  if (!parsed) return std::move(parsed).error();
  level.matches.subcommand = sub.name;
  level.matches.subcommand_matches = std::make_unique<Matches>(std::move(*parsed));
  return std::nullopt;
}

// The "help" subcommand: the words after it name a subcommand, then one of its
// subcommands, and so on; the screen is that of the last one named.
Exit Parser::help_request(const Level& level) {
  // Found for certain, since this is reached only from a word that matched the help subcommand.
  const Command& help = *find_subcommand(level.command, kHelpCommand);
  const std::string help_usage_name = level.usage_name + " " + std::string(help.name);
  const Command* target = &level.command;
  std::string target_usage_name = level.usage_name;
  while (next_ < args_.size()) {
    const std::string& word = args_[next_++];
    if (invalid_utf8(word)) {
      return problem(help, help_usage_name, invalid_utf8_message(colour_.on_stderr));
    }
    // A help flag among the words shows the help subcommand's own screen.
    if (word == "-h" || word == "--help") return help_exit(help, help_usage_name, false);
    const Command* sub = find_subcommand(*target, word);
    if (sub == nullptr) {
      const auto candidates = similar_names(word, subcommand_names(*target));
      // A word with no similar name, or one that looks like a flag, is simply unexpected;
      // otherwise the close names are suggested.
      if (candidates.empty() || looks_like_flag(word)) {
        return problem(help, help_usage_name, unexpected_message(colour_.on_stderr, word));
      }
      return problem(
          help, help_usage_name,
          mistyped_subcommand_message(colour_.on_stderr, word, candidates, target_usage_name));
    }
    target = sub;
    target_usage_name += " " + std::string(sub->name);
  }
  // "prog help" alone shows the root's screen, and "prog help flash" shows that of flash, on
  // stdout with status 0.
  return help_exit(*target, target_usage_name, false);
}

// The checks made once a command's words are all read.
Parser::Stop Parser::finish(Level& level) {
  const Command& command = level.command;
  // A command that has subcommands but was given none prints its help on stderr with status 2.
  if (!command.subcommands.empty() && level.matches.subcommand.empty()) {
    return help_exit(command, level.usage_name, true);
  }
  std::vector<const Arg*> missing;
  for (const Arg& arg : command.args) {
    // Required arguments are checked before defaults are filled in, so a default never satisfies a
    // required argument.
    if (arg.required && level.matches.values.count(arg.id) == 0) missing.push_back(&arg);
  }
  if (!missing.empty()) return problem(level, missing_required_message(colour_.on_stderr, missing));
  // Only given values are checked. Defaults are added afterwards and never pass through the
  // possible-value list or the check function.
  if (Stop stop = check_values(level)) return stop;
  for (const Arg& arg : command.args) {
    if (arg.default_value && level.matches.values.count(arg.id) == 0) {
      level.matches.values[arg.id].emplace_back(*arg.default_value);
    }
  }
  return std::nullopt;
}

Parser::Stop Parser::check_values(const Level& level) {
  for (const Arg& arg : level.command.args) {
    const auto found = level.matches.values.find(arg.id);
    if (found == level.matches.values.end()) continue;
    for (const std::string& value : found->second) {
      const auto& possible = arg.possible_values;
      // Each value must be among the possible values, when there are any, and must then pass the
      // argument's own check. The first failure, in definition order, is reported.
      if (!possible.empty() &&
          std::find(possible.begin(), possible.end(), value) == possible.end()) {
        return problem(level, not_possible_message(colour_.on_stderr, arg, value));
      }
      if (!arg.check) continue;
      // The check returns a reason only for a value it refuses.
      if (auto reason = arg.check(value)) {
        return problem(level, invalid_value_message(colour_.on_stderr, arg, value, *reason));
      }
    }
  }
  return std::nullopt;
}

Exit Parser::problem(const Command& command, const std::string& usage_name,
                     const Styled& message) const {
  Styled out(colour_.on_stderr);
  out.error("error:").plain(" ").append(message);
  // Every problem ends with the usage line of the command where it was met and a hint to try
  // --help, and goes to stderr with status 2.
  out.plain("\n\nUSAGE:\n").plain(kIndent).plain(usage_line(command, usage_name));
  out.plain("\n\nFor more information try ").good("--help").plain("\n");
  return Exit{2, true, out.str()};
}

Exit Parser::help_exit(const Command& command, const std::string& usage_name,
                       bool to_stderr) const {
  const bool colour = to_stderr ? colour_.on_stderr : colour_.on_stdout;
  // The root is recognised by address, so only its screen is titled by the definition's own name.
  const bool top_level = &command == &root_;
  return Exit{to_stderr ? 2 : 0, to_stderr, help_screen(command, usage_name, top_level, colour)};
}

}  // namespace

// Copies the definition and writes what ArgList and SubcommandList add into storage owned by the
// result, recursing into each subcommand. The copy's spans are then pointed at that storage.
Expanded with_builtins(const Command& definition) {
  Expanded expanded;
  expanded.command_ = definition;
  // The "help" subcommand is shown as it is: it has no switches.
  if (is_help_subcommand(definition)) return expanded;
  const ArgList args(definition);
  expanded.args_.reserve(args.size());
  for (const Arg& arg : args) expanded.args_.push_back(arg);
  const SubcommandList subcommands(definition);
  expanded.expanded_subcommands_.reserve(subcommands.size());
  expanded.subcommands_.reserve(subcommands.size());
  for (const Command& sub : subcommands) {
    expanded.expanded_subcommands_.push_back(with_builtins(sub));
    // Each entry of subcommands_ comes from an expanded subcommand, whose spans point at that
    // subcommand's storage. The reserves above match the counts pushed, so neither vector
    // reallocates while it is filled.
    expanded.subcommands_.push_back(expanded.expanded_subcommands_.back().command());
  }
  // Only now are the spans replaced; the views above read the original definition. The expanded
  // command already holds its builtins, so later ArgList and SubcommandList views over it add
  // nothing.
  expanded.command_.args = expanded.args_;
  expanded.command_.subcommands = expanded.subcommands_;
  return expanded;
}

// Collects the options, added switches included, and sorts them with option_sort_key: -h ("h0")
// comes before -V ("v1").
std::vector<const Arg*> sorted_options(const Command& command) {
  std::vector<const Arg*> options;
  for (const Arg& arg : ArgList(command)) {
    if (arg.kind != Arg::Kind::Positional) options.push_back(&arg);
  }
  std::stable_sort(options.begin(), options.end(), [](const Arg* a, const Arg* b) {
    return option_sort_key(*a) < option_sort_key(*b);
  });
  return options;
}

ValueList::const_iterator ValueList::find(std::string_view id) const {
  // A linear search over entries kept in insertion order.
  return std::find_if(entries_.begin(), entries_.end(),
                      [id](const Entry& entry) { return entry.first == id; });
}

ValueList::iterator ValueList::find(std::string_view id) {
  // Reuses the const search and converts its result to a mutable iterator by its offset from the
  // start.
  return entries_.begin() + (std::as_const(*this).find(id) - entries_.cbegin());
}

const std::vector<std::string>& ValueList::at(std::string_view id) const {
  const auto found = find(id);
  if (found == end()) throw std::out_of_range("no value for " + std::string(id));
  return found->second;
}

std::vector<std::string>& ValueList::operator[](std::string_view id) {
  if (const auto found = find(id); found != end()) return found->second;
  // An absent id gets an empty list appended at the end, so insertion order is kept.
  return entries_.emplace_back(std::string(id), std::vector<std::string>()).second;
}

bool Matches::has_switch(std::string_view id) const {
  return std::find(switches.begin(), switches.end(), id) != switches.end();
}

std::optional<std::string> Matches::value(std::string_view id) const {
  const auto found = values.find(id);
  // The first value given; none when the id is absent or its list is empty.
  if (found == values.end() || found->second.empty()) return std::nullopt;
  return found->second.front();
}

bool colour_applies(bool stream_is_terminal, const std::optional<std::string>& term,
                    bool no_color_set) {
  // Colour is used only on a terminal whose TERM is set and is not "dumb", and only when NO_COLOR
  // is unset.
  return stream_is_terminal && term.has_value() && *term != "dumb" && !no_color_set;
}

Result<Matches, Exit> parse(const Command& definition, const std::vector<std::string>& args,
                            Colour colour) {
  return Parser(definition, args, colour).run();
}

double jaro_winkler(std::string_view a, std::string_view b) {
  const std::u32string x = code_points(a);
  const std::u32string y = code_points(b);
  const double similarity = jaro(x, y);
  std::size_t prefix = 0;
  while (prefix < x.size() && prefix < y.size() && x[prefix] == y[prefix]) ++prefix;
  // The Winkler boost adds a tenth of the remaining gap for each shared leading code point, and
  // the result is clamped to 1, which a long shared prefix would otherwise exceed. "prot" and
  // "port" share one code point, which lifts 0.917 to about 0.925.
  const double boosted = similarity + 0.1 * static_cast<double>(prefix) * (1.0 - similarity);
  return std::min(boosted, 1.0);
}

}  // namespace vantor::args
