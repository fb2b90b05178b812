// SPDX-License-Identifier: MIT
// PPMd (zip method 98): variant I revision 1 of Dmitry Shkarin's PPMd, as 7-Zip, WinZip and
// bsdtar write it into zip files: a two-byte word with the model's order, its memory in MB and
// how it restores itself when that memory is spent, then the range-coded stream.
#pragma once

#include "codec/Decoder.h"
#include "format/Archive.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dunzip_internal {

// The memory the member's model takes, from the parameter word at the head of its packed
// data. Throws Failure for the freeze restore method, which no reader reads.
std::uint64_t PpmdNeed(const Entry& entry, const unsigned char* head, std::size_t size);

// A decoder for a member of size plain bytes whose model may take at most memory bytes.
std::unique_ptr<Decoder> MakePpmdDecoder(std::uint64_t size, std::uint64_t memory);

}  // namespace dunzip_internal
