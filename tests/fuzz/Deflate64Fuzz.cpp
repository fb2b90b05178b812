// SPDX-License-Identifier: MIT
// The Deflate64 decoder alone under libFuzzer. Each input is decoded twice, in whole buffers
// and in the small pieces its first byte picks; both must give the same bytes and the same
// end, as the caller's buffer sizes must never change what a member holds.

#include "codec/Deflate64.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Damaged data may claim far more than it holds; it is cut here.
constexpr std::size_t kLimit = 256u << 10;

struct Outcome {
    std::string out;
    bool finished = false;
    std::string error;
};

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "Deflate64 decoder: %s\n", what);
        std::abort();
    }
}

Outcome Decode(const unsigned char* data, std::size_t size, std::size_t inStep, std::size_t outStep) {
    std::vector<unsigned char> room(outStep + 1, 0x5a);
    auto decoder = dunzip_internal::MakeDeflate64Decoder();
    Outcome r;
    std::size_t at = 0;
    try {
        for (int idle = 0; !r.finished && r.out.size() < kLimit && idle < 2;) {
            const std::size_t n = std::min(inStep, size - at);
            const auto step = decoder->Run(data + at, n, room.data(), outStep);
            Check(step.consumed <= n && step.produced <= outStep, "took or gave more than it had");
            Check(room[outStep] == 0x5a, "wrote past the room");
            at += step.consumed;
            r.out.append(reinterpret_cast<const char*>(room.data()), step.produced);
            r.finished = step.finished;
            idle = n == 0 && step.produced == 0 ? idle + 1 : 0;
        }
    } catch (const dunzip_internal::DecodeError& e) {
        r.error = e.what();
        Check(!r.error.empty(), "damage without a reason");
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t inStep = std::size_t{1} << (data[0] & 7), outStep = 1 + (data[0] >> 3) * 211u;
    const Outcome whole = Decode(data + 1, size - 1, size, 256u << 10);
    const Outcome pieces = Decode(data + 1, size - 1, inStep, outStep);
    const std::size_t common = std::min(whole.out.size(), pieces.out.size());
    Check(whole.out.compare(0, common, pieces.out, 0, common) == 0, "pieces gave other bytes");
    if (whole.out.size() < kLimit && pieces.out.size() < kLimit) {
        Check(whole.error == pieces.error, "pieces found other damage");
        // A call that throws gives nothing of its room, so lengths compare only without damage.
        Check(!whole.error.empty() || whole.out.size() == pieces.out.size(), "pieces gave another length");
        Check(whole.finished == pieces.finished, "pieces ended otherwise");
    }
    return 0;
}
