// SPDX-License-Identifier: MIT
#include "restore/SizeText.h"

#include <iterator>

namespace vok {

std::string SizeText(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    // Rounded in whole tenths first, so 999,950 bytes reads "1.0 MB", never "1000.0 kB".
    std::uint64_t tenth = 100;  // a tenth of the unit, in bytes
    for (std::size_t i = 0;; ++i, tenth *= 1000) {
        const std::uint64_t tenths = bytes / tenth + (bytes % tenth * 2 >= tenth ? 1 : 0);
        if (tenths < 10000 || i + 1 == std::size(kUnits))
            return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[i];
    }
}

}  // namespace vok
