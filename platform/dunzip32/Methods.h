// SPDX-License-Identifier: MIT
// The compression methods, one row each: number, name, and the decoder that reads it.
// A method without a decoder is named in its refusal; a new one is one row and one decoder.
#pragma once

#include "Archive.h"
#include "Decoder.h"

#include <cstdint>
#include <memory>
#include <string>

namespace dunzip_internal {

using DecoderFactory = std::unique_ptr<Decoder> (*)(const Entry& entry);

struct Method {
    std::uint16_t number;
    const char* name;
    DecoderFactory make;  // null: known, but not read
};

// Null for a number no row has.
const Method* FindMethod(std::uint16_t number);

// "Deflate", or "method 77" for a number no row has.
std::string MethodName(std::uint16_t number);

}  // namespace dunzip_internal
