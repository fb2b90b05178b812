// SPDX-License-Identifier: MIT
// One deflate stream on several threads under libFuzzer, against zlib: where zlib takes a
// stream the threads give its bytes, and where zlib refuses it they refuse it too, or give
// the bytes ISA-L alone gives: what no guess could take, and each chunk's rest once its
// window is known, is decoded by ISA-L, whose checks of code lengths are looser than zlib's.
// The first byte picks the chunk size, the threads and the cap.

#include "codec/IsalInflate.h"
#include "codec/ParallelInflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Damaged data may claim far more than it holds; past this both verdicts are dropped.
constexpr std::size_t kLimit = 4u << 20;

struct TooMuch {};

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "parallel inflate: %s\n", what);
        std::abort();
    }
}

// 1: taken, with out; 0: refused; -1: more than kLimit.
int Zlib(const unsigned char* data, std::size_t size, std::string& out) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) std::abort();
    zs.next_in = const_cast<unsigned char*>(data);
    zs.avail_in = static_cast<uInt>(size);
    std::vector<unsigned char> room(1 << 16);
    int ret;
    do {
        zs.next_out = room.data();
        zs.avail_out = static_cast<uInt>(room.size());
        ret = inflate(&zs, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(room.data()), room.size() - zs.avail_out);
    } while (ret == Z_OK && out.size() <= kLimit && (zs.avail_out == 0 || zs.avail_in > 0));
    inflateEnd(&zs);
    if (out.size() > kLimit) return -1;
    return ret == Z_STREAM_END ? 1 : 0;
}

// ISA-L's verdict on the whole stream in one thread: 1 with out, 0 refused.
int Isal(const unsigned char* data, std::size_t size, std::string& out) {
    auto decoder = dunzip_internal::MakeIsalInflateDecoder();
    std::vector<unsigned char> room(1 << 16);
    std::size_t at = 0;
    try {
        for (;;) {
            const auto step = decoder->Run(data + at, size - at, room.data(), room.size());
            at += step.consumed;
            out.append(reinterpret_cast<char*>(room.data()), step.produced);
            if (step.finished) return 1;
            if (out.size() > kLimit || (step.produced == 0 && step.consumed == 0)) return 0;
        }
    } catch (const dunzip_internal::DecodeError&) {
        return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned pick = data[0];
    ++data;
    --size;
    dunzip_internal::ParallelInflateSettings settings;
    settings.threads = 1 + pick % 4;
    // 16 bytes to 64 KB: the small ones start chunks everywhere, the large ones leave 32 KB
    // of plain history for the second stage.
    settings.chunk = std::size_t{16} << std::min(pick / 4 % 8 * 2, 12u);
    settings.chunkOutputCap = pick & 0x80 ? 4096 : 0;
    std::string ours;
    int verdict = 1;
    try {
        dunzip_internal::InflateInParallel(
            [&](unsigned char* to, std::size_t n, std::uint64_t at) {
                Check(at + n <= size, "read past the packed data");
                std::memcpy(to, data + at, n);
                return true;
            },
            size, settings,
            [&](const unsigned char* d, std::size_t n) {
                ours.append(reinterpret_cast<const char*>(d), n);
                if (ours.size() > kLimit) throw TooMuch{};
            });
    } catch (const dunzip_internal::DecodeError&) {
        verdict = 0;
    } catch (const TooMuch&) {
        return 0;
    }
    std::string theirs;
    const int zlib = Zlib(data, size, theirs);
    if (zlib < 0) return 0;
    if (verdict && !zlib) {
        std::string isal;
        Check(Isal(data, size, isal) == 1 && isal == ours, "took a stream zlib and ISA-L refuse, or gave other bytes");
        return 0;
    }
    Check(verdict == zlib, "refused a stream zlib takes");
    if (verdict) Check(ours == theirs, "gave other bytes than zlib");
    return 0;
}
