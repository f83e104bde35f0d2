#pragma once
// Text from a program's output, as valid UTF-8.
#include <string>
#include <string_view>

namespace qel::driver_repair {

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement
// for each maximal part of a sequence that could have begun a character (the
// usual practice of UTF-8 decoders); well-formed text comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qel::driver_repair
