// The byte sequence type passed between layers: owned and passed whole.
#pragma once

#include <cstdint>
#include <vector>

namespace vantor {

using Bytes = std::vector<std::uint8_t>;

}  // namespace vantor
