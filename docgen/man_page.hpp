// Manual pages (section 1, man macros) made from a command-line definition and
// the prose that only a manual has.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "arg_parser.hpp"

namespace vantor::docgen {

struct Manual final {
  std::string summary;      // after the name in NAME: "drive a modem device ..."
  std::string description;  // DESCRIPTION, in the markup of roff_blocks
  // Sections after OPTIONS and SUBCOMMANDS (EXIT STATUS, EXAMPLES, ...):
  // heading and body in the markup of roff_blocks.
  std::vector<std::pair<std::string, std::string>> sections;
  std::vector<std::string> see_also;  // "vantor-virtual-modem(1)"
};

// The page of the program that `definition` defines (before `with_builtins`):
// NAME, SYNOPSIS, DESCRIPTION, OPTIONS, SUBCOMMANDS (each with its arguments),
// the manual's own sections, SEE ALSO.
std::string man_page(const args::Command& definition, const Manual& manual);

}  // namespace vantor::docgen
