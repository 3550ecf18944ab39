// What the manual pages say beyond the command-line definitions: the prose of
// each page. Parts that the README already explains (the failure lines) are
// taken from it, between "<!-- manual: NAME -->" and "<!-- end manual: NAME -->"
// markers, so that the two cannot drift apart.
#pragma once

#include <string>
#include <string_view>

#include "man_page.hpp"
#include "result.hpp"

namespace vantor::docgen {

// The text of every block of `readme` between the markers of `name`, in order
// and separated by an empty line; or why there is none.
Result<std::string, std::string> readme_section(std::string_view readme, std::string_view name);

// The prose of vantor(1), with the README's marked sections in it.
Result<Manual, std::string> vantor_manual(std::string_view readme);

// The prose of vantor-virtual-modem(1).
Manual virtual_modem_manual();

}  // namespace vantor::docgen
