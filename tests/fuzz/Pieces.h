// SPDX-License-Identifier: MIT
// What the decoders' fuzz entries share: an input decoded in whole buffers and in the small
// pieces one of its bytes picks must give the same bytes, the same end and the same damage,
// as the caller's buffer sizes must never change what a member holds.
#pragma once

#include "codec/Decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

struct Outcome {
    std::string out;
    bool finished = false;
    std::string error;
};

inline void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzzed decoder: %s\n", what);
        std::abort();
    }
}

struct Pieces {
    std::size_t in, out;
};

// Input in steps of 1 to 128 bytes, output into rooms of 1 to 6,542.
inline Pieces PiecesOf(std::uint8_t pick) { return {std::size_t{1} << (pick & 7), 1 + (pick >> 3) * 211u}; }

// Until the stream ends, twice gives nothing without input (the module's truncation), throws,
// or passes limit bytes.
inline Outcome Decode(dunzip_internal::Decoder& decoder, const unsigned char* data, std::size_t size, Pieces pieces,
                      std::size_t limit) {
    std::vector<unsigned char> room(pieces.out + 1, 0x5a);
    Outcome r;
    std::size_t at = 0;
    try {
        for (int idle = 0; !r.finished && r.out.size() < limit && idle < 2;) {
            const std::size_t n = std::min(pieces.in, size - at);
            const auto step = decoder.Run(data + at, n, room.data(), pieces.out);
            Check(step.consumed <= n && step.produced <= pieces.out, "took or gave more than it had");
            Check(room[pieces.out] == 0x5a, "wrote past the room");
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

// Lengths, ends and damage compare only where neither decoding was cut at limit.
inline void CheckAgree(const Outcome& whole, const Outcome& pieces, std::size_t limit) {
    const std::size_t common = std::min(whole.out.size(), pieces.out.size());
    Check(whole.out.compare(0, common, pieces.out, 0, common) == 0, "pieces gave other bytes");
    if (whole.out.size() >= limit || pieces.out.size() >= limit) return;
    Check(whole.error == pieces.error, "pieces found other damage");
    // A call that throws gives nothing of its room, so lengths compare only without damage.
    Check(!whole.error.empty() || whole.out.size() == pieces.out.size(), "pieces gave another length");
    Check(whole.finished == pieces.finished, "pieces ended otherwise");
}

}  // namespace fuzz
