// Styled text for the exchange trace: ANSI colours and bold, and the once-per-run
// decision whether styles are rendered at all (CLICOLOR_FORCE, NO_COLOR,
// CLICOLOR and whether standard output is a terminal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::style {

enum class BasicColor : std::uint8_t { Black, Red, Green, Yellow, Blue, Magenta, Cyan, White };

// A foreground colour: one of the eight basic colours, their bright forms, or 24-bit RGB.
struct Color {
  enum class Kind : std::uint8_t { Basic, Bright, Rgb };
  Kind kind = Kind::Basic;
  BasicColor basic = BasicColor::Black;  // Basic and Bright
  std::uint8_t r = 0, g = 0, b = 0;      // Rgb

  static constexpr Color of(BasicColor c) { return Color{Kind::Basic, c}; }
  static constexpr Color bright(BasicColor c) { return Color{Kind::Bright, c}; }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color{Kind::Rgb, BasicColor::Black, r, g, b};
  }
};

struct Style {
  bool bold = false;
  std::optional<Color> foreground;

  // ESC "[" codes "m", bold first, codes joined by ";"; empty for a plain style.
  std::string escape() const;
};

inline constexpr std::string_view kReset = "\x1b[0m";

// The text wrapped in its style's sequence and the reset, or bare when `enabled`
// is false. Inside `text`, the style's sequence is inserted again after every
// reset, so that a bold line keeps its bold after each coloured piece.
std::string render(std::string_view text, const Style& style, bool enabled);

// What the decision looks at; a variable whose value is not valid UTF-8 counts as unset.
struct Environment {
  std::optional<std::string> clicolor_force;
  std::optional<std::string> no_color;
  std::optional<std::string> clicolor;
  bool stdout_is_terminal = false;

  static Environment from_process();
};

bool should_render(const Environment& env);

// The decision for this run, made from the process's environment at the first
// call and kept from then on.
bool rendering_enabled();

}  // namespace vantor::style
