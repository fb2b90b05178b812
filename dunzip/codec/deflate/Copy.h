// SPDX-License-Identifier: MIT
// A match copied from behind within one buffer of bytes.
#pragma once

#include <cstddef>
#include <cstring>

namespace dunzip_internal::deflate {

// Eight bytes at a time where the match does not overlap within a word, so it may write up
// to seven bytes past its end: the buffer needs that much room after it.
inline void CopyMatch(unsigned char* to, std::size_t distance, std::size_t length) {
    const unsigned char* from = to - distance;
    if (distance >= 8) {
        for (std::size_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
    } else {  // a run that repeats the bytes it writes
        for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

inline constexpr std::size_t kCopySlack = 8;

}  // namespace dunzip_internal::deflate
