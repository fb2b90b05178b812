// SPDX-License-Identifier: MIT
// The oldest methods' decoders under libFuzzer. The first byte picks the decoder and its
// member flags, the second the pieces, the next three the member's size; each input is decoded whole and in those
// pieces, and both must give the same bytes, the same end and the same damage.

#include "codec/DclImplode.h"
#include "codec/Implode.h"
#include "codec/Reduce.h"
#include "codec/Shrink.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The largest stated size: damaged data cannot run longer.
constexpr std::size_t kMaxSize = 64u << 10;

struct Outcome {
    std::string out;
    bool finished = false;
    std::string error;
};

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "old methods' decoder: %s\n", what);
        std::abort();
    }
}

// 0: Shrink; 1 to 4: Reduce of that factor; 5 to 8: Implode with flags bits 1 and 2; 9: DCL Implode.
std::unique_ptr<dunzip_internal::Decoder> Make(unsigned pick, std::size_t plainSize) {
    pick %= 10;
    if (pick == 9) return dunzip_internal::MakeDclImplodeDecoder(plainSize);
    if (pick == 0) return dunzip_internal::MakeShrinkDecoder(plainSize);
    if (pick <= 4) return dunzip_internal::MakeReduceDecoder(pick, plainSize);
    return dunzip_internal::MakeImplodeDecoder(((pick - 5) & 1) != 0, ((pick - 5) & 2) != 0, plainSize);
}

Outcome Decode(unsigned pick, std::size_t plainSize, const unsigned char* data, std::size_t size, std::size_t inStep,
               std::size_t outStep) {
    std::vector<unsigned char> room(outStep + 1, 0x5a);
    auto decoder = Make(pick, plainSize);
    Outcome r;
    std::size_t at = 0;
    try {
        for (int idle = 0; !r.finished && idle < 2;) {
            const std::size_t n = std::min(inStep, size - at);
            const auto step = decoder->Run(data + at, n, room.data(), outStep);
            Check(step.consumed <= n && step.produced <= outStep, "took or gave more than it had");
            Check(room[outStep] == 0x5a, "wrote past the room");
            at += step.consumed;
            r.out.append(reinterpret_cast<const char*>(room.data()), step.produced);
            Check(r.out.size() <= plainSize, "gave more than the member's size");
            r.finished = step.finished;
            idle = n == 0 && step.produced == 0 ? idle + 1 : 0;
        }
    } catch (const dunzip_internal::DecodeError& e) {
        r.error = e.what();
        Check(!r.error.empty(), "damage without a reason");
    }
    // Only DCL Implode marks its end; the others end at the size alone.
    Check(!r.finished || r.out.size() == plainSize || pick % 10 == 9, "ended before the member's size");
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const unsigned pick = data[0];
    const std::size_t inStep = std::size_t{1} << (data[1] & 7), outStep = 1 + (data[1] >> 3) * 211u;
    const std::size_t plain = (data[2] | std::size_t{data[3]} << 8 | std::size_t{data[4]} << 16) % (kMaxSize + 1);
    const Outcome whole = Decode(pick, plain, data + 5, size - 5, size, kMaxSize);
    const Outcome pieces = Decode(pick, plain, data + 5, size - 5, inStep, outStep);
    const std::size_t common = std::min(whole.out.size(), pieces.out.size());
    Check(whole.out.compare(0, common, pieces.out, 0, common) == 0, "pieces gave other bytes");
    Check(whole.error == pieces.error, "pieces found other damage");
    // A call that throws gives nothing of its room, so lengths compare only without damage.
    Check(!whole.error.empty() || whole.out.size() == pieces.out.size(), "pieces gave another length");
    Check(whole.finished == pieces.finished, "pieces ended otherwise");
    return 0;
}
