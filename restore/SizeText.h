// SPDX-License-Identifier: MIT
#pragma once
// A size as people read it, in the SI units the desktop uses: both front ends say it alike.

#include <cstdint>
#include <string>

namespace vok {

// "31 bytes", "1.5 kB", "52.3 MB": bytes under 1,000, above that one decimal of the largest
// unit that keeps it under 1,000.
std::string SizeText(std::uint64_t bytes);

}  // namespace vok
