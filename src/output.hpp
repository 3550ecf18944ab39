// Writing the run's own output (result lines, failure lines, command-line
// screens) to a standard stream.
#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace vantor {

// Writes all of `text` to the descriptor `fd` (standard output or standard
// error) with write(2), which leaves nothing buffered: the line is out, or
// the run knows why not. An interrupted write goes on unless a termination
// signal has arrived (the run then prints nothing more). On failure returns
// the debug form of the write error:
// Error { kind: IoError(BrokenPipe), description: "Broken pipe" }.
Result<void, std::string> write_all(int fd, std::string_view text);

}  // namespace vantor
