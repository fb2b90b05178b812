// SPDX-License-Identifier: MIT
// Reduce (zip methods 2 to 5, factors 1 to 4): PKZIP 0.9's copies of up to 4 KB back, sent as
// bytes through a table of likely followers of each byte. No tool today reads it; backups
// from the first zip programs hold it.
#pragma once

#include "codec/Decoder.h"

#include <cstdint>
#include <memory>

namespace dunzip_internal {

// A decoder for a member of size plain bytes packed with factor 1 to 4 (the method less 1).
std::unique_ptr<Decoder> MakeReduceDecoder(unsigned factor, std::uint64_t size);

}  // namespace dunzip_internal
