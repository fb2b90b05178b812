// SPDX-License-Identifier: MIT
#pragma once
// Starting archives for the fuzzer: the small archives the tests build (every producer form and
// hostile entry they know) and the archives other tools wrote.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vok::fuzz {

// Name and bytes of each.
std::vector<std::pair<std::string, std::string>> SeedArchives(const std::filesystem::path& testData);

}  // namespace vok::fuzz
