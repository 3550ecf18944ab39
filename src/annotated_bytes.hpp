// The exchange trace: every request, response and event shown as a block of
// three aligned lines (labels, bytes in uppercase hexadecimal, annotations)
// under a title, one column per labelled run of bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "style.hpp"

namespace vantor {

// One labelled run of bytes: a column of a trace block.
struct AnnotatedBytes {
  Bytes bytes;
  std::string label;       // above the bytes
  std::string annotation;  // below the bytes
  style::Color color = style::Color::of(style::BasicColor::Black);
};

// The whole block, ending with its empty line; styles rendered when `styled`.
std::string format_block(std::string_view title, bool outgoing,
                         const std::vector<AnnotatedBytes>& entries, bool styled);

// Writes one block to standard output, styled by the run's colour decision.
// A standard output that cannot be written is ignored: the trace never alters
// the exchange it shows.
void pretty_print(std::string_view title, bool outgoing,
                  const std::vector<AnnotatedBytes>& entries);

}  // namespace vantor
