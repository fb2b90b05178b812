// SPDX-License-Identifier: MIT
// Shrink (zip method 1): PKZIP 1's LZW, codes of 9 to 13 bits whose width and partial
// clearing the encoder orders. The earliest zip files hold it; unzip and 7-Zip read it.
#pragma once

#include "codec/Decoder.h"

#include <cstdint>
#include <memory>

namespace dunzip_internal {

// A decoder for a member of size plain bytes, in fixed memory: the code table and a window.
std::unique_ptr<Decoder> MakeShrinkDecoder(std::uint64_t size);

}  // namespace dunzip_internal
