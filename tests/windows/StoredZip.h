// SPDX-License-Identifier: MIT
#pragma once
// A zip archive of stored members with UTF-8 names, written byte by byte: the cross build has
// no libzip, and a restore of names needs nothing more.

#include <string>
#include <utility>
#include <vector>

namespace vok::test {

// Members as name and content, in the archive's order.
void WriteStoredZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace vok::test
