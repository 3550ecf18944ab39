// Text for manual pages in the man macro package: escaping of plain text, and a
// small markup for the prose of the pages (the subset of Markdown that the
// README uses) turned into man macros.
#pragma once

#include <string>
#include <string_view>

namespace vantor::docgen {

// `text` as it must appear in a roff text line so that it prints as written:
// backslashes and hyphens escaped, dashes, quotes and the ellipsis as the
// characters every output device has, any other character outside ASCII as its
// Unicode escape.
std::string roff_escape(std::string_view text);

// Inline markup: `code` in bold, *emphasis* in italics, the rest escaped.
std::string roff_inline(std::string_view text);

// Block markup to man macros:
//   paragraphs, separated by empty lines (lines of one paragraph are joined);
//   "- " items, continued on lines indented by two spaces;
//   tables ("| a | b |" rows; a "|---|" row ends the heading), each row becoming
//   a tagged paragraph: the first cell the tag, the second the body; with more
//   columns, each further cell on its own line after its column's heading;
//   fenced code blocks ("```") and blocks indented by four spaces, kept as they
//   are, without filling.
// The result starts each block with its macro; it never holds an empty line.
std::string roff_blocks(std::string_view markup);

}  // namespace vantor::docgen
