// SPDX-License-Identifier: MIT
// The oldest methods' decoders under libFuzzer. The first byte picks the decoder and its
// member flags, the second the pieces, the next three the member's size; each input is decoded
// whole and in those pieces (Pieces.h).

#include "Pieces.h"
#include "codec/DclImplode.h"
#include "codec/Implode.h"
#include "codec/Reduce.h"
#include "codec/Shrink.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// The largest stated size: damaged data cannot run longer.
constexpr std::size_t kMaxSize = 64u << 10;

// 0: Shrink; 1 to 4: Reduce of that factor; 5 to 8: Implode with flags bits 1 and 2; 9: DCL Implode.
std::unique_ptr<dunzip_internal::Decoder> Make(unsigned pick, std::size_t plainSize) {
    pick %= 10;
    if (pick == 9) return dunzip_internal::MakeDclImplodeDecoder(plainSize);
    if (pick == 0) return dunzip_internal::MakeShrinkDecoder(plainSize);
    if (pick <= 4) return dunzip_internal::MakeReduceDecoder(pick, plainSize);
    return dunzip_internal::MakeImplodeDecoder(((pick - 5) & 1) != 0, ((pick - 5) & 2) != 0, plainSize);
}

// Cut one byte past the member's size, so a decoder that gives more is caught.
fuzz::Outcome Decode(unsigned pick, std::size_t plainSize, const unsigned char* data, std::size_t size,
                     fuzz::Pieces pieces) {
    const auto decoder = Make(pick, plainSize);
    fuzz::Outcome r = fuzz::Decode(*decoder, data, size, pieces, plainSize + 1);
    fuzz::Check(r.out.size() <= plainSize, "gave more than the member's size");
    // Only DCL Implode marks its end; the others end at the size alone.
    fuzz::Check(!r.finished || r.out.size() == plainSize || pick % 10 == 9, "ended before the member's size");
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const unsigned pick = data[0];
    const std::size_t plain = (data[2] | std::size_t{data[3]} << 8 | std::size_t{data[4]} << 16) % (kMaxSize + 1);
    const fuzz::Outcome whole = Decode(pick, plain, data + 5, size - 5, {size, kMaxSize});
    const fuzz::Outcome pieces = Decode(pick, plain, data + 5, size - 5, fuzz::PiecesOf(data[1]));
    fuzz::CheckAgree(whole, pieces, plain + 1);
    return 0;
}
