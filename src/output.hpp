// Writing the run's own output (result lines, failure lines, command-line
// screens) to a standard stream.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "result.hpp"

namespace vantor {

// Writes `text` and flushes. On failure returns the debug form of the write
// error: Error { kind: IoError(BrokenPipe), description: "Broken pipe" }.
Result<void, std::string> write_all(std::FILE* stream, std::string_view text);

}  // namespace vantor
