// SPDX-License-Identifier: MIT
// Times one deflate member's inflate in memory, one thread, as the module streams it (512 KB
// in, 1 MB out): zlib against ISA-L, run by run, each checked by its CRC, and the parallel
// inflate on 1, 2, 3, 4, 8 and all threads, and its marker pass alone on one thread (what
// each of its threads costs where a chunk's history stays unknown). Called by bench.py, which finds the member's data
// in the archive. VOK_INFLATE_ROWS, a comma-separated list of row names' first words ("ISA-L", "2"), picks rows, so one
// comparison can be repeated alone. Each row prints its median wall time and MB/s; with VOK_INFLATE_CPU set, also the
// median CPU seconds of all its threads and MB a CPU second.
//
//   vok-inflate-bench ARCHIVE OFFSET PACKED SIZE CRC [RUNS]

#include "dunzip/codec/ChunkDecoder.h"
#include "dunzip/codec/IsalInflate.h"
#include "dunzip/codec/ParallelInflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kIn = 512 * 1024, kOut = 1024 * 1024;

struct Result {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// Both decoders get their input in the module's step and hand each chunk to the CRC, so the
// difference is the inflate alone.
Result Zlib(const std::vector<unsigned char>& packed, std::vector<unsigned char>& out, bool crc) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
    Result r;
    std::size_t at = 0;
    for (int ret = Z_OK; ret != Z_STREAM_END;) {
        if (zs.avail_in == 0) {
            const std::size_t n = std::min(kIn, packed.size() - at);
            zs.next_in = const_cast<unsigned char*>(packed.data() + at);
            zs.avail_in = static_cast<uInt>(n);
            at += n;
        }
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(kOut);
        ret = inflate(&zs, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) throw std::runtime_error("zlib: damaged");
        const std::size_t produced = kOut - zs.avail_out;
        if (crc) r.crc = static_cast<std::uint32_t>(libdeflate_crc32(r.crc, out.data(), produced));
        r.size += produced;
    }
    inflateEnd(&zs);
    return r;
}

Result Isal(const std::vector<unsigned char>& packed, std::vector<unsigned char>& out, bool crc) {
    auto decoder = dunzip_internal::MakeIsalInflateDecoder();
    Result r;
    std::size_t at = 0;
    for (;;) {
        const std::size_t offered = std::min(kIn, packed.size() - at);
        const auto step = decoder->Run(packed.data() + at, offered, out.data(), kOut);
        at += step.consumed;
        if (crc) r.crc = static_cast<std::uint32_t>(libdeflate_crc32(r.crc, out.data(), step.produced));
        r.size += step.produced;
        if (step.finished) return r;
        if (offered == 0 && step.produced == 0) throw std::runtime_error("ISA-L: truncated");
    }
}

// The process's CPU time, every thread's, as glibc's clock counts it.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// On several threads, in the module's chunks.
Result Parallel(const std::vector<unsigned char>& packed, std::uint64_t size, unsigned threads) {
    dunzip_internal::ParallelInflateSettings settings;
    settings.threads = threads;
    settings.chunk = dunzip_internal::ChunkFor(packed.size(), size);
    settings.size = size;
    Result r;
    dunzip_internal::InflateInParallel(
        [&](unsigned char* to, std::size_t n, std::uint64_t at) {
            std::memcpy(to, packed.data() + at, n);
            return true;
        },
        packed.size(), settings,
        [&](const unsigned char* data, std::size_t n) {
            r.crc = static_cast<std::uint32_t>(libdeflate_crc32(r.crc, data, n));
            r.size += n;
        });
    return r;
}

// The whole stream as one chunk decodes it, the 32 KB before it unknown, into 16-bit symbols,
// a megabyte of packed data a call with the last 32 KB kept as history: no CRC, since markers
// are no bytes, but the size must come out right.
Result Markers(const std::vector<unsigned char>& packed) {
    using namespace dunzip_internal::chunks;
    const dunzip_internal::PackedReader read = [&](unsigned char* to, std::size_t n, std::uint64_t at) {
        std::memcpy(to, packed.data() + at, n);
        return true;
    };
    std::vector<unsigned char> buffer;
    BitReader in(read, packed.size(), buffer);
    in.Start(0);
    DynamicCodes codes;
    Grown<std::uint16_t> symbols;
    Output<std::uint16_t> out{symbols};
    Result r;
    for (std::uint64_t stop = 8 * kIn;; stop += 8 * kIn) {
        const Ended how = DecodeBlocks(in, out, stop, kWindow, false, codes);
        r.size += out.size - out.window;
        if (how == Ended::atFinal) return r;
        const std::size_t keep = std::min(out.size, kWindow), drop = out.size - keep;
        std::memmove(symbols.data(), symbols.data() + drop, keep * sizeof(std::uint16_t));
        out.size = out.window = keep;
        out.lastMarker -= std::min(out.lastMarker, drop);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s ARCHIVE OFFSET PACKED SIZE CRC [RUNS]\n", argv[0]);
        return 2;
    }
    const long offset = std::strtol(argv[2], nullptr, 10);
    const std::size_t packedSize = std::strtoull(argv[3], nullptr, 10);
    const std::uint64_t size = std::strtoull(argv[4], nullptr, 10);
    const auto crc = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
    const int runs = argc > 6 ? std::atoi(argv[6]) : 3;

    std::vector<unsigned char> packed(packedSize), out(kOut);
    FILE* f = std::fopen(argv[1], "rb");
    if (!f || std::fseek(f, offset, SEEK_SET) != 0 || std::fread(packed.data(), 1, packedSize, f) != packedSize) {
        std::perror(argv[1]);
        return 1;
    }
    std::fclose(f);

    using Decode = std::function<Result(const std::vector<unsigned char>&, std::vector<unsigned char>&, bool)>;
    struct Row {
        std::string name;
        Decode decode;
        bool crc;
        std::vector<double> seconds;
        std::vector<double> cpu;
    };
    std::vector<Row> rows = {{"zlib", Zlib, false, {}, {}},
                             {"ISA-L", Isal, false, {}, {}},
                             {"zlib + CRC-32", Zlib, true, {}, {}},
                             {"ISA-L + CRC-32", Isal, true, {}, {}}};
    rows.push_back({"markers",
                    [](const std::vector<unsigned char>& p, std::vector<unsigned char>&, bool) { return Markers(p); },
                    false,
                    {},
                    {}});
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned> counts = {1, 2, 3, 4, 8, all};
    std::erase_if(counts, [all](unsigned n) { return n > all; });
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (const unsigned threads : counts) {
        const Decode decode = [size, threads](const std::vector<unsigned char>& p, std::vector<unsigned char>&, bool) {
            return Parallel(p, size, threads);
        };
        rows.push_back({std::to_string(threads) + " threads + CRC-32", decode, true, {}, {}});
    }
    if (const char* pick = std::getenv("VOK_INFLATE_ROWS")) {
        const std::string picked = std::string(",") + pick + ",";
        std::erase_if(rows, [&](const Row& row) {
            return picked.find("," + row.name.substr(0, row.name.find(' ')) + ",") == std::string::npos;
        });
    }
    for (int run = 0; run < runs; ++run) {
        for (auto& row : rows) {
            const double cpuBefore = CpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            const Result r = row.decode(packed, out, row.crc);
            row.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            row.cpu.push_back(CpuSeconds() - cpuBefore);
            if (r.size != size || (row.crc && r.crc != crc)) {
                std::fprintf(stderr, "%s decoded a wrong member\n", row.name.c_str());
                return 1;
            }
        }
    }
    for (auto& row : rows) {
        std::sort(row.seconds.begin(), row.seconds.end());
        std::sort(row.cpu.begin(), row.cpu.end());
        const double median = row.seconds[row.seconds.size() / 2];
        const double cpu = row.cpu[row.cpu.size() / 2];
        // On a shared machine the wall time is what the scheduler gave; the CPU seconds (every
        // thread's, user and system) say what the decode itself cost.
        std::printf("%s\t%.3f\t%.0f", row.name.c_str(), median, static_cast<double>(size) / 1e6 / median);
        if (std::getenv("VOK_INFLATE_CPU")) std::printf("\t%.3f\t%.0f", cpu, static_cast<double>(size) / 1e6 / cpu);
        std::printf("\n");
    }
    return 0;
}
