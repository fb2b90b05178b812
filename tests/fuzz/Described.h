// SPDX-License-Identifier: MIT
#pragma once
// The archive an input of the fuzz target stands for. An input starting with "S" is not an
// archive but a description of one (names, data, each compression method, zip64, data
// descriptors, claimed sizes, shared data, extra fields, a stub before it, a comment whose
// length is off), written with correct checksums and well-formed packed data: mutated bytes
// alone seldom get past the CRC or a decoder's first bytes, so this reaches the reader, each
// decoder and the writing with hostile entries. Its members may be encrypted, traditionally
// or with AES-256, so changes also land behind the ciphers, and it may be split into parts as
// zip splits for removable media, to reach the reader of parts. Any other input is the archive.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vok::fuzz {

// The archive's parts, the last one (the .zip) last: one for an archive that is not split.
std::vector<std::string> ArchiveFor(const std::uint8_t* data, std::size_t size);

// The password of the described archives whose members are encrypted; every run gives it.
constexpr char kPassword[] = "fuzz";

}  // namespace vok::fuzz
