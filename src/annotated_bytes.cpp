/*
 * Lays out trace blocks. format_block builds three strings in step, one per line of the block.
 * Each entry gets a column as wide as its widest piece plus one separating space. pretty_print
 * writes the finished block to standard output, styled as the run decided.
 */
#include "annotated_bytes.hpp"

#include <unistd.h>

#include <algorithm>

#include "hex.hpp"
#include "output.hpp"

namespace vantor {

namespace {

constexpr style::Style colored(const style::Color& color) { return style::Style{false, color}; }

// Constant-initialised, so that starting the program runs no constructor.
constexpr style::Style kBold{true, std::nullopt};
constexpr style::Style kBlack = colored(style::Color::of(style::BasicColor::Black));

}  // namespace

std::string format_block(std::string_view title, bool outgoing,
                         const std::vector<AnnotatedBytes>& entries, bool styled) {
  std::string labels = "  ";
  std::string bytes = style::render(outgoing ? "> " : "< ", kBlack, styled);
  std::string annotations = "  ";
  for (const AnnotatedBytes& entry : entries) {
    const style::Style style = colored(entry.color);
    const std::size_t digits = 2 * entry.bytes.size();
    // A column is as wide as the longest of label, annotation and hex digits. Four bytes give 8
    // digits, so with "Command Id" (10) and "ReadStatus" (10) the column is 10, and each of the
    // three lines is then padded to 11.
    const std::size_t width = std::max({entry.label.size(), entry.annotation.size(), digits});
    labels += style::render(entry.label, style, styled);
    if (styled) {
      for (std::uint8_t byte : entry.bytes) {
        // In styled output each byte is rendered on its own, so every two-digit group carries its
        // own escape sequences; the padding appended below stays unstyled.
        bytes += style::render(hex::encode_upper(Bytes{byte}), style, true);
      }
    } else {
      bytes += hex::encode_upper(entry.bytes);
    }
    annotations += style::render(entry.annotation, style, styled);
    labels.append(width - entry.label.size() + 1, ' ');
    bytes.append(width - digits + 1, ' ');
    annotations.append(width - entry.annotation.size() + 1, ' ');
  }
  std::string block = style::render(title, kBold, styled);
  block += '\n';
  block += style::render(labels, kBold, styled);
  block += '\n';
  block += bytes;
  block += '\n';
  block += annotations;
  block += "\n\n";
  return block;
}

void pretty_print(std::string_view title, bool outgoing,
                  const std::vector<AnnotatedBytes>& entries) {
  const std::string block = format_block(title, outgoing, entries, style::rendering_enabled());
  // Written as the result line is; failures are deliberately ignored: a closed
  // standard output must not change what is exchanged with the device.
  (void)write_all(STDOUT_FILENO, block);
}

}  // namespace vantor
