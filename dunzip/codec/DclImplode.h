// SPDX-License-Identifier: MIT
// PKWARE DCL Implode (zip method 10): the data compression library's format, copies from a
// 1, 2 or 4 KB window in fixed Huffman codes, the bytes plain or coded, and an end code.
// PKZIP for servers and some installers wrote it; none of unzip, bsdtar or 7-Zip reads it.
#pragma once

#include "codec/Decoder.h"

#include <cstdint>
#include <memory>

namespace dunzip_internal {

// A decoder for a member of at most size plain bytes, in fixed memory.
std::unique_ptr<Decoder> MakeDclImplodeDecoder(std::uint64_t size);

}  // namespace dunzip_internal
