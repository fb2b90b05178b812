// SPDX-License-Identifier: MIT
// The compression methods, one row each: number, name, and the decoder that reads it.
// A method without a decoder is named in its refusal; a new one is one row and one decoder.
#pragma once

#include "codec/Decoder.h"
#include "format/Archive.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dunzip_internal {

// A decoder that never takes more than memory bytes, where its library counts them.
using DecoderFactory = std::unique_ptr<Decoder> (*)(const Entry& entry, std::uint64_t memory);
// What a member's decoder may take, read from the member and its first packed bytes (at most
// kHeadBytes, fewer when it is shorter): a dictionary or window that its headers state.
using MemoryNeed = std::uint64_t (*)(const Entry& entry, const unsigned char* head, std::size_t size);
// An XZ stream's header and its first block's, at their largest.
constexpr std::size_t kHeadBytes = 12 + 1024;

struct Method {
    std::uint16_t number;
    const char* name;
    DecoderFactory make;  // null: known, but not read
    MemoryNeed need;      // null where make is
};

// Null for a number no row has.
const Method* FindMethod(std::uint16_t number);

// "Deflate", or "method 77" for a number no row has.
std::string MethodName(std::uint16_t number);

}  // namespace dunzip_internal
