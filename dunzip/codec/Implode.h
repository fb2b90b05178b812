// SPDX-License-Identifier: MIT
// Implode (zip method 6): PKZIP 1's copies from a 4 KB or 8 KB window, their lengths and
// distances (and with three trees the bytes too) in Shannon-Fano codes sent before the data.
// unzip and 7-Zip read it.
#pragma once

#include "codec/Decoder.h"

#include <cstdint>
#include <memory>

namespace dunzip_internal {

// A decoder for a member of size plain bytes. largeWindow and literalTree are the member's
// general purpose bits 1 and 2: an 8 KB window, and the bytes coded by a tree of their own.
std::unique_ptr<Decoder> MakeImplodeDecoder(bool largeWindow, bool literalTree, std::uint64_t size);

}  // namespace dunzip_internal
