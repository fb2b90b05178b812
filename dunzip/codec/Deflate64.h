// SPDX-License-Identifier: MIT
// Deflate64 (zip method 9): deflate with a 64 KiB window, lengths up to 65538 and two more
// distance codes. Windows' compressed folders write large files this way, and no library we
// can depend on reads it.
#pragma once

#include "codec/Decoder.h"

#include <memory>

namespace dunzip_internal {

// A raw Deflate64 stream's decoder, in fixed memory: the window and a few tables.
std::unique_ptr<Decoder> MakeDeflate64Decoder();

}  // namespace dunzip_internal
