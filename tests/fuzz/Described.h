#pragma once
// The archive an input of the fuzz target stands for. An input starting with "S" is not an
// archive but a description of one (names, data, zip64, data descriptors, claimed sizes,
// shared data), written with correct checksums: mutated bytes alone seldom get past the CRC,
// so this reaches the module's writing with hostile entries. Any other input is the archive.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vok::fuzz {

std::string ArchiveFor(const std::uint8_t* data, std::size_t size);

}  // namespace vok::fuzz
