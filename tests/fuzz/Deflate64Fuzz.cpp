// SPDX-License-Identifier: MIT
// The Deflate64 decoder alone under libFuzzer. Each input is decoded twice, in whole buffers
// and in the small pieces its first byte picks (Pieces.h).

#include "Pieces.h"
#include "codec/Deflate64.h"

#include <cstddef>
#include <cstdint>

namespace {

// Damaged data may claim far more than it holds; it is cut here.
constexpr std::size_t kLimit = 256u << 10;

fuzz::Outcome Decode(const unsigned char* data, std::size_t size, fuzz::Pieces pieces) {
    const auto decoder = dunzip_internal::MakeDeflate64Decoder();
    return fuzz::Decode(*decoder, data, size, pieces, kLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fuzz::Outcome whole = Decode(data + 1, size - 1, {size, 256u << 10});
    const fuzz::Outcome pieces = Decode(data + 1, size - 1, fuzz::PiecesOf(data[0]));
    fuzz::CheckAgree(whole, pieces, kLimit);
    return 0;
}
