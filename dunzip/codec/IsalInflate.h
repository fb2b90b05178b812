// SPDX-License-Identifier: MIT
// Raw deflate through ISA-L's inflate: 1.6 to 2.5 times zlib's speed on a member too large to
// be inflated whole, in the same fixed buffers.
#pragma once

#include "codec/Decoder.h"

#include <memory>

namespace dunzip_internal {

std::unique_ptr<Decoder> MakeIsalInflateDecoder();

}  // namespace dunzip_internal
