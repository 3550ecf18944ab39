/*
 * Turns the Markdown subset of the manual prose into man macros. roff_escape maps each code point
 * to something roff prints as written; roff_inline cuts text into code and emphasis spans and
 * escapes each piece; Converter walks the text line by line. For each block start, Converter hands
 * off to a method that consumes lines up to the block's end and appends macros to one output
 * string. roff_blocks runs one Converter over the whole markup.
 */
#include "roff.hpp"

#include <cstdio>
#include <vector>

#include "text.hpp"

namespace vantor::docgen {

namespace {

// A final newline yields no empty last line ("a\n" gives ["a"]), an inner empty line gives an
// empty entry, and empty text gives no lines; the views point into the caller's text.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Only spaces and tabs count as blanks here; a carriage return is kept.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// substr clamps to the string's size, so a string shorter than the prefix compares unequal instead
// of throwing.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A text line never starts with a space (a break in roff) nor with a control
// character.
std::string text_line(std::string_view escaped) {
  std::string line(trim(escaped));
  // "\&" is a zero-width character, so a line starting with "." or "'" is printed rather than read
  // as a request.
  if (!line.empty() && (line.front() == '.' || line.front() == '\'')) line.insert(0, "\\&");
  return line + "\n";
}

// Splits on pipes outside backquotes, while "\|" always becomes a literal pipe; "| `1` | failed \|
// late |" gives "`1`" and "failed | late". Cells keep their inline markup for roff_inline, and at
// least one cell is always returned.
std::vector<std::string> table_cells(std::string_view row) {
  row = trim(row);
  if (starts_with(row, "|")) row.remove_prefix(1);
  if (!row.empty() && row.back() == '|') row.remove_suffix(1);
  std::vector<std::string> cells;
  std::string cell;
  bool in_code = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (c == '`') in_code = !in_code;
    if (c == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (c == '|' && !in_code) {
      cells.emplace_back(trim(cell));
      cell.clear();
    } else {
      cell += c;
    }
  }
  cells.emplace_back(trim(cell));
  return cells;
}

// "|---|:--:|" is a rule; "| a |" is not, because letters fall outside "|-: ".
bool is_table_rule(std::string_view line) {
  line = trim(line);
  return starts_with(line, "|") && line.find_first_not_of("|-: ") == std::string_view::npos;
}

// lines_ holds views into the markup, so the markup must outlive the Converter; roff_blocks
// creates and runs it within one call.
class Converter final {
 public:
  explicit Converter(std::string_view markup) : lines_(split_lines(markup)) {}

  // The tests run in order: a fence is checked on the trimmed line before indentation, so "
  // ```" opens a fenced block. Blank lines are skipped, so no empty line ever reaches the output.
  std::string run() {
    while (next_ < lines_.size()) {
      const std::string_view line = lines_[next_];
      if (trim(line).empty()) {
        ++next_;
      } else if (starts_with(trim(line), "```")) {
        fenced_code();
      } else if (starts_with(line, "    ")) {
        indented_code();
      } else if (starts_with(trim(line), "|")) {
        table();
      } else if (starts_with(line, "- ")) {
        item();
      } else {
        paragraph();
      }
    }
    return out_;
  }

 private:
  // Every line gets "\&": a leading dot is neutralised and an empty code line becomes "\&" rather
  // than a blank line. Leading spaces are kept.
  void code_line(std::string_view line) {
    out_ += line.empty() ? std::string("\\&\n") : "\\&" + roff_escape(line) + "\n";
  }

  void fenced_code() {
    // Skips the opening fence; any text after the backquotes is ignored.
    ++next_;
    out_ += ".PP\n.RS 4\n.nf\n";
    while (next_ < lines_.size() && !starts_with(trim(lines_[next_]), "```")) {
      code_line(lines_[next_++]);
    }
    // Skips the closing fence. Without one, next_ goes past the end, which still ends run's loop.
    ++next_;
    out_ += ".fi\n.RE\n";
  }

  void indented_code() {
    out_ += ".PP\n.RS 4\n.nf\n";
    // A line with fewer than four leading spaces, an empty one included, ends the block; each kept
    // line loses exactly four spaces.
    while (next_ < lines_.size() && starts_with(lines_[next_], "    ")) {
      code_line(lines_[next_++].substr(4));
    }
    out_ += ".fi\n.RE\n";
  }

  // Rows become tagged paragraphs. With more than two columns, each cell of the
  // body goes on a line of its own after its column's heading.
  void table() {
    std::vector<std::string> headings;
    std::vector<std::vector<std::string>> rows;
    while (next_ < lines_.size() && starts_with(trim(lines_[next_]), "|")) {
      const std::string_view line = lines_[next_++];
      if (is_table_rule(line)) {
        // A heading is kept only when exactly one row preceded the rule; clearing rows keeps the
        // heading from becoming a tagged paragraph. Without a rule, every row is a body row and
        // headings stay empty.
        if (rows.size() == 1) headings = rows.front();
        rows.clear();  // what came before was the heading
        continue;
      }
      rows.push_back(table_cells(line));
    }
    for (const auto& cells : rows) {
      // Each row becomes .TP with its first cell as the tag.
      out_ += ".TP\n" + text_line(roff_inline(cells.front()));
      std::string body;
      for (std::size_t i = 1; i < cells.size(); ++i) {
        if (cells[i].empty()) continue;
        // With the headings Kind/Text/Try, the row "a | b | c" gives the tag "a", then "Text: b",
        // a .br, and "Try: c". Only cells after the second are preceded by .br.
        if (cells.size() > 2 && i < headings.size()) {
          out_ += (i > 1 ? ".br\n" : "") + text_line("\\fI" + roff_inline(headings[i]) + ":\\fR " +
                                                    roff_inline(cells[i]));
        } else {
          // In a two-column table, or for columns with no heading, cells are joined with spaces
          // into one body line.
          body += (body.empty() ? "" : " ") + cells[i];
        }
      }
      if (!body.empty()) out_ += text_line(roff_inline(body));
    }
  }

  void item() {
    // Drops "- ". A continuation needs two leading spaces and some text; it is trimmed and joined
    // with a space, so "- first\n  more" gives "first more".
    std::string text(lines_[next_++].substr(2));
    while (next_ < lines_.size() && starts_with(lines_[next_], "  ") &&
           !trim(lines_[next_]).empty()) {
      text += " " + std::string(trim(lines_[next_++]));
    }
    // ".IP \(bu 2" sets a bullet with an indent of two.
    out_ += ".IP \\(bu 2\n" + text_line(roff_inline(text));
  }

  void paragraph() {
    std::string text;
    while (next_ < lines_.size()) {
      const std::string_view line = lines_[next_];
      // Stops at a blank line or at any line that run would treat as another block's start. The
      // first line never matches these tests, so at least one line is consumed and run always
      // advances.
      if (trim(line).empty() || starts_with(trim(line), "```") || starts_with(line, "    ") ||
          starts_with(trim(line), "|") || starts_with(line, "- ")) {
        break;
      }
      text += (text.empty() ? "" : " ") + std::string(trim(line));
      ++next_;
    }
    out_ += ".PP\n" + text_line(roff_inline(text));
  }

  std::vector<std::string_view> lines_;
  // Index of the first line not yet consumed; every block method moves it forward.
  std::size_t next_ = 0;
  std::string out_;
};

// The characters of prose that every output device can show, ASCII terminals
// included; nothing for the others.
const char* named_character(char32_t c) {
  // Characters with no case here fall back to roff_escape's "\[uXXXX]" form.
  switch (c) {
    case U'\u2026':
      return "...";
    case U'\u2014':
      return "\\(em";
    case U'\u2013':
      return "\\(en";
    case U'\u2018':
      return "\\(oq";
    case U'\u2019':
      return "\\(cq";
    case U'\u201C':
      return "\\(lq";
    case U'\u201D':
      return "\\(rq";
    case U'\u00A0':
      // "\~" is roff's unbreakable space.
      return "\\~";
    default:
      return nullptr;
  }
}

}  // namespace

std::string roff_escape(std::string_view text) {
  // Invalid UTF-8 is replaced first, so next_code_point always sees well-formed text; the test
  // expects a 0xFF byte to become "\[uFFFD]".
  const std::string valid = text::utf8_lossy(text);
  std::string out;
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t c = text::next_code_point(valid, pos);
    if (c == '\\') {
      // "\e" prints a backslash.
      out += "\\e";
    } else if (c == '-') {
      // "\-" prints an ASCII minus, so options such as --port come out as typed rather than as
      // hyphens.
      out += "\\-";
    } else if (c == '\t') {
      out += ' ';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const char* named = named_character(c)) {
      out += named;
    } else {
      char escape[16];
      // "%04X" pads to four digits (é gives "\[u00E9]"). The largest code point gives
      // "\[u10FFFF]", ten characters, which fits in 16 bytes with the terminator.
      std::snprintf(escape, sizeof escape, "\\[u%04X]", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out;
}

std::string roff_inline(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    // Only a backquote or an asterisk opens a span; the span closes at the next occurrence of the
    // same character.
    const std::size_t close =
        (c == '`' || c == '*') ? text.find(c, pos + 1) : std::string_view::npos;
    // Emphasis hugs its words: "a * b" is no emphasis.
    const bool hugs = c != '*' || close == std::string_view::npos ||
                      (text[pos + 1] != ' ' && text[close - 1] != ' ');
    // With no closer, an empty span ("``") or non-hugging stars, the marker is copied literally,
    // up to the next marker character. In "2 * 3 * 4" the first star's span fails to hug, and the
    // second star then has no closer.
    if (close == std::string_view::npos || close == pos + 1 || !hugs) {
      const std::size_t next = text.find_first_of("`*", pos + 1);
      const std::size_t end = next == std::string_view::npos ? text.size() : next;
      out += roff_escape(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    // The inner text is escaped but not parsed again, so in "`ttyUSB*`" the star stays literal.
    // Spans do not nest.
    const std::string inner = roff_escape(text.substr(pos + 1, close - pos - 1));
    // "\fB" (bold) or "\fI" (italic), then "\fR" back to roman.
    out += (c == '`' ? "\\fB" : "\\fI") + inner + "\\fR";
    pos = close + 1;
  }
  return out;
}

std::string roff_blocks(std::string_view markup) { return Converter(markup).run(); }

}  // namespace vantor::docgen
