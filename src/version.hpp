// The release's version, shown by both programs' version switches. The build
// reads it from here too, so that the package carries the same version.
#pragma once

#include <string_view>

namespace vantor {

inline constexpr std::string_view kVersion = "0.2.3";

}  // namespace vantor
