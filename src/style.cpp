/*
 * Builds ANSI SGR sequences from a Style and wraps text in them, applying the style again after
 * every reset inside the text. It also decides once per process whether to emit styles, looking at
 * CLICOLOR_FORCE, NO_COLOR and CLICOLOR and at whether standard output is a terminal.
 */
#include "style.hpp"

#include <unistd.h>

#include <cstdlib>

#include "text.hpp"

namespace vantor::style {

namespace {

int color_code(const Color& color) {
  const int offset = static_cast<int>(color.basic);
  // Basic colours map to codes 30 to 37 and bright ones to 90 to 97; for example, bright Red
  // (offset 1) gives 91.
  return (color.kind == Color::Kind::Bright ? 90 : 30) + offset;
}

std::optional<std::string> unicode_variable(const char* name) {
  const char* value = std::getenv(name);
  // A value returned by text::validate_utf8 counts as invalid, so the variable is treated as
  // unset.
  if (value == nullptr || text::validate_utf8(value).has_value()) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string Style::escape() const {
  std::string codes;
  auto add = [&codes](const std::string& code) {
    if (!codes.empty()) codes += ';';
    codes += code;
  };
  if (bold) add("1");
  if (foreground) {
    const Color& c = *foreground;
    if (c.kind == Color::Kind::Rgb) {
      // For example, bold with rgb(255, 0, 0) gives ESC[1;38;2;255;0;0m.
      add("38;2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b));
    } else {
      add(std::to_string(color_code(c)));
    }
  }
  if (codes.empty()) return {};
  return "\x1b[" + codes + "m";
}

std::string render(std::string_view text, const Style& style, bool enabled) {
  const std::string escape = style.escape();
  if (!enabled || escape.empty()) return std::string(text);
  std::string out = escape;
  // Each reset in the text is copied along with the text before it, then followed by the style
  // again. With bold, "a" reset "b" becomes ESC[1m a reset ESC[1m b reset.
  for (std::size_t pos = 0;;) {
    const std::size_t reset = text.find(kReset, pos);
    if (reset == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, reset - pos + kReset.size()));
    out += escape;
    pos = reset + kReset.size();
  }
  out += kReset;
  return out;
}

Environment Environment::from_process() {
  return Environment{unicode_variable("CLICOLOR_FORCE"), unicode_variable("NO_COLOR"),
                     unicode_variable("CLICOLOR"), isatty(STDOUT_FILENO) == 1};
}

bool should_render(const Environment& env) {
  // CLICOLOR_FORCE with any value but "0" overrides everything, even NO_COLOR and a non-terminal.
  // A set NO_COLOR disables styles whatever its value. CLICOLOR "0" disables them. Otherwise the
  // terminal decides.
  if (env.clicolor_force && *env.clicolor_force != "0") return true;
  if (env.no_color) return false;
  const bool clicolor_allows = !env.clicolor || *env.clicolor != "0";
  return clicolor_allows && env.stdout_is_terminal;
}

bool rendering_enabled() {
  // A function-local static is initialised once, so later changes to the environment are not seen.
  static const bool enabled = should_render(Environment::from_process());
  return enabled;
}

}  // namespace vantor::style
