// SPDX-License-Identifier: MIT
// The PPMd decoder alone under libFuzzer. The first byte picks the pieces, the next three the
// member's size; the rest is the member's packed data, its parameter word first. Each input is
// decoded whole and in those pieces, and both must give the same bytes, the same end and the
// same damage.

#include "codec/Ppmd.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Large enough for a model of 1 MB to fill its text (an eighth of it) twice over.
constexpr std::size_t kMaxSize = 256u << 10;
// What the decoder may take: models of up to 16 MB are decoded, larger ones refused.
constexpr std::uint64_t kMemory = (16u << 20) + (1u << 20);

struct Outcome {
    std::string out;
    bool finished = false;
    std::string error;
};

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "PPMd decoder: %s\n", what);
        std::abort();
    }
}

Outcome Decode(std::size_t plainSize, const unsigned char* data, std::size_t size, std::size_t inStep,
               std::size_t outStep) {
    std::vector<unsigned char> room(outStep + 1, 0x5a);
    auto decoder = dunzip_internal::MakePpmdDecoder(plainSize, kMemory);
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
    Check(!r.finished || r.out.size() == plainSize, "ended before the member's size");
    Check(r.finished || !r.error.empty(), "stopped without an end or a reason");
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::size_t inStep = std::size_t{1} << (data[0] & 7), outStep = 1 + (data[0] >> 3) * 211u;
    const std::size_t plain = (data[1] | std::size_t{data[2]} << 8 | std::size_t{data[3]} << 16) % (kMaxSize + 1);
    const Outcome whole = Decode(plain, data + 4, size - 4, size, kMaxSize);
    const Outcome pieces = Decode(plain, data + 4, size - 4, inStep, outStep);
    const std::size_t common = std::min(whole.out.size(), pieces.out.size());
    Check(whole.out.compare(0, common, pieces.out, 0, common) == 0, "pieces gave other bytes");
    Check(whole.error == pieces.error, "pieces found other damage");
    // A call that throws gives nothing of its room, so lengths compare only without damage.
    Check(!whole.error.empty() || whole.out.size() == pieces.out.size(), "pieces gave another length");
    Check(whole.finished == pieces.finished, "pieces ended otherwise");
    return 0;
}
