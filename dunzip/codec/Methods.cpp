// SPDX-License-Identifier: MIT
#include "codec/Methods.h"

#include "Failure.h"
#include "codec/DclImplode.h"
#include "codec/Deflate64.h"
#include "codec/Implode.h"
#include "codec/IsalInflate.h"
#include "codec/Ppmd.h"
#include "codec/Reduce.h"
#include "codec/Shrink.h"
#include "extract/MemoryBudget.h"

#include <bzlib.h>
#include <lzma.h>
#define ZSTD_STATIC_LINKING_ONLY  // the window and memory figures, exported by the shared library
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dunzip_internal {

namespace {

// Decoders whose state does not depend on the member: Deflate64's 64 KB window with its
// tables, ISA-L's state with its 32 KB window.
constexpr std::uint64_t kSmallDecoder = std::uint64_t{256} * 1024;
// Beyond the LZ dictionary: the stream decoder, its index and its check.
constexpr std::uint64_t kXzOverhead = 1ull << 20;

// libbz2 and liblzma count in unsigned int; larger calls are cut, never wrapped.
unsigned Clamp(std::size_t n) { return static_cast<unsigned>(std::min<std::size_t>(n, UINT_MAX)); }

class StoredDecoder : public Decoder {
public:
    Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) override {
        const std::size_t n = std::min(inSize, outSize);
        if (n > 0) std::memcpy(out, in, n);
        return {n, n, inSize == 0};
    }
};

class Bzip2Decoder : public Decoder {
public:
    Bzip2Decoder() {
        if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) throw std::bad_alloc();
    }
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&bz_); }

    Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) override {
        bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        bz_.avail_in = Clamp(inSize);
        bz_.next_out = reinterpret_cast<char*>(out);
        bz_.avail_out = Clamp(outSize);
        const unsigned inBefore = bz_.avail_in, outBefore = bz_.avail_out;
        const int ret = BZ2_bzDecompress(&bz_);
        if (ret == BZ_MEM_ERROR) throw std::bad_alloc();
        if (ret != BZ_OK && ret != BZ_STREAM_END) throw DecodeError("invalid bzip2 data");
        return {inBefore - bz_.avail_in, outBefore - bz_.avail_out, ret == BZ_STREAM_END};
    }

private:
    bz_stream bz_{};
};

// liblzma's stream, for both of its forms in zip archives.
class LzmaStream : public Decoder {
public:
    ~LzmaStream() override { lzma_end(&strm_); }

    Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) override {
        strm_.next_in = in;
        strm_.avail_in = inSize;
        strm_.next_out = out;
        strm_.avail_out = outSize;
        const lzma_ret ret = lzma_code(&strm_, LZMA_RUN);
        const Step step{inSize - strm_.avail_in, outSize - strm_.avail_out, ret == LZMA_STREAM_END};
        switch (ret) {
            case LZMA_OK:
            case LZMA_STREAM_END:
            case LZMA_BUF_ERROR: return step;  // no progress: the caller judges the end
            case LZMA_MEM_ERROR: throw std::bad_alloc();
            case LZMA_MEMLIMIT_ERROR:
                // A later block asks for more than the first one stated, which was reserved.
                throw DecodeError(Text("it needs %s of memory to decode, more than its first block states",
                                       MemoryText(lzma_memusage(&strm_)).c_str()));
            default: throw DecodeError(Text("invalid %s data", format_));
        }
    }

protected:
    explicit LzmaStream(const char* format) : format_(format) {}
    lzma_stream strm_ = LZMA_STREAM_INIT;
    const char* format_;
};

class XzDecoder : public LzmaStream {
public:
    explicit XzDecoder(std::uint64_t memory) : LzmaStream("XZ") {
        if (lzma_stream_decoder(&strm_, std::max<std::uint64_t>(memory, 1), 0) != LZMA_OK) throw std::bad_alloc();
    }
};

// What the stream's first block needs, from its header; the least when it has none that can
// be read, and the decoder then finds the damage itself.
std::uint64_t XzNeed(const Entry&, const unsigned char* head, std::size_t size) {
    lzma_stream_flags flags{};
    if (size <= LZMA_STREAM_HEADER_SIZE || lzma_stream_header_decode(&flags, head) != LZMA_OK) return kXzOverhead;
    const unsigned char* header = head + LZMA_STREAM_HEADER_SIZE;
    if (header[0] == 0) return kXzOverhead;  // an index: no block at all
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = flags.check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(header[0]);
    if (size < LZMA_STREAM_HEADER_SIZE + block.header_size ||
        lzma_block_header_decode(&block, nullptr, header) != LZMA_OK)
        return kXzOverhead;
    const std::uint64_t use = lzma_raw_decoder_memusage(filters);
    lzma_filters_free(filters, nullptr);
    return use == UINT64_MAX ? kXzOverhead : use + kXzOverhead;
}

// The raw decoder's filter for zip's LZMA properties, with the dictionary no larger than
// the member; false for properties that are not LZMA's. options is the caller's to free.
bool LzmaFilter(const unsigned char* header, std::uint64_t size, lzma_filter filters[2]) {
    filters[0] = {LZMA_FILTER_LZMA1, nullptr};
    filters[1] = {LZMA_VLI_UNKNOWN, nullptr};
    if (header[2] != 5 || header[3] != 0) return false;
    if (lzma_properties_decode(&filters[0], nullptr, header + 4, 5) != LZMA_OK) return false;
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // The decoder never looks back further than what it wrote: a dictionary larger
    // than the member is memory for nothing.
    if (options->dict_size > size)
        options->dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN));
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<std::uint32_t>(size);
    options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
    return true;
}

std::uint64_t LzmaNeed(const Entry& entry, const unsigned char* head, std::size_t size) {
    lzma_filter filters[2];
    if (size < 9 || !LzmaFilter(head, entry.size, filters)) return kSmallDecoder;
    const std::uint64_t use = lzma_raw_decoder_memusage(filters);
    std::free(filters[0].options);
    return use == UINT64_MAX ? kSmallDecoder : use;
}

// Zip's LZMA: a version, the length of the properties (5) and the properties before the
// raw stream, which ends at the member's size or at an end marker (general purpose bit 1).
class LzmaDecoder : public LzmaStream {
public:
    LzmaDecoder(std::uint64_t size, std::uint64_t memory) : LzmaStream("LZMA"), size_(size), memory_(memory) {}

    Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) override {
        if (started_) return LzmaStream::Run(in, inSize, out, outSize);
        const std::size_t take = std::min(inSize, sizeof header_ - have_);
        std::memcpy(header_ + have_, in, take);
        have_ += take;
        if (have_ < sizeof header_) return {take, 0, false};
        Start();
        Step step = LzmaStream::Run(in + take, inSize - take, out, outSize);
        step.consumed += take;
        return step;
    }

private:
    void Start() {
        lzma_filter filters[2];
        if (!LzmaFilter(header_, size_, filters)) throw DecodeError("invalid LZMA properties");
        // The raw decoder has no limit of its own: what was reserved is checked here.
        const std::uint64_t use = lzma_raw_decoder_memusage(filters);
        const lzma_ret ret = use > memory_ ? LZMA_MEMLIMIT_ERROR : lzma_raw_decoder(&strm_, filters);
        std::free(filters[0].options);
        if (ret == LZMA_MEMLIMIT_ERROR)
            throw DecodeError(Text("it needs %s of memory to decode, more than was reserved", MemoryText(use).c_str()));
        if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
        if (ret != LZMA_OK) throw DecodeError("invalid LZMA properties");
        started_ = true;
    }

    const std::uint64_t size_, memory_;
    unsigned char header_[9] = {};
    std::size_t have_ = 0;
    bool started_ = false;
};

// The window of the member's first frame: libzstd refuses a later frame with a larger one.
std::uint64_t ZstdWindow(const unsigned char* head, std::size_t size) {
    ZSTD_frameHeader frame{};
    if (ZSTD_getFrameHeader(&frame, head, size) != 0 || frame.frameType != ZSTD_frame) return 1ull << 23;
    return std::max<std::uint64_t>(frame.windowSize, 1);
}

std::uint64_t ZstdNeed(const Entry&, const unsigned char* head, std::size_t size) {
    return ZSTD_estimateDStreamSize(static_cast<std::size_t>(ZstdWindow(head, size)));
}

class ZstdDecoder : public Decoder {
public:
    explicit ZstdDecoder(std::uint64_t memory) : ds_(ZSTD_createDStream()) {
        if (!ds_) throw std::bad_alloc();
        // The largest window whose buffers fit in what was reserved.
        std::size_t low = 1024, high = std::size_t{1} << 31;
        while (low < high) {
            const std::size_t mid = low + (high - low + 1) / 2;
            if (ZSTD_estimateDStreamSize(mid) <= memory)
                low = mid;
            else
                high = mid - 1;
        }
        if (ZSTD_isError(ZSTD_DCtx_setMaxWindowSize(ds_, low))) {
            ZSTD_freeDStream(ds_);
            throw std::bad_alloc();
        }
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(ds_); }

    Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) override {
        ZSTD_inBuffer i{in, inSize, 0};
        ZSTD_outBuffer o{out, outSize, 0};
        const std::size_t ret = ZSTD_decompressStream(ds_, &o, &i);
        if (ZSTD_isError(ret)) {
            if (ZSTD_getErrorCode(ret) == ZSTD_error_memory_allocation) throw std::bad_alloc();
            throw DecodeError(ZSTD_getErrorName(ret));
        }
        return {i.pos, o.pos, ret == 0};
    }

private:
    ZSTD_DStream* ds_;
};

template <class D>
std::unique_ptr<Decoder> Make(const Entry&, std::uint64_t) {
    return std::make_unique<D>();
}
template <class D>
std::unique_ptr<Decoder> MakeLimited(const Entry&, std::uint64_t memory) {
    return std::make_unique<D>(memory);
}

std::unique_ptr<Decoder> MakeLzma(const Entry& e, std::uint64_t memory) {
    return std::make_unique<LzmaDecoder>(e.size, memory);
}
std::unique_ptr<Decoder> MakeDeflate64(const Entry&, std::uint64_t) { return MakeDeflate64Decoder(); }
// Members that fit in memory go to libdeflate instead (extract/Strategy.cpp); ISA-L streams the rest,
// 1.6 to 2.5 times as fast as zlib (bench/README.md).
std::unique_ptr<Decoder> MakeDeflate(const Entry&, std::uint64_t) { return MakeIsalInflateDecoder(); }

std::unique_ptr<Decoder> MakeShrink(const Entry& e, std::uint64_t) { return MakeShrinkDecoder(e.size); }
std::unique_ptr<Decoder> MakeReduce(const Entry& e, std::uint64_t) {
    return MakeReduceDecoder(static_cast<unsigned>(e.method - 1), e.size);
}
// General purpose bit 1: the 8 KB window; bit 2: three trees.
std::unique_ptr<Decoder> MakeImplode(const Entry& e, std::uint64_t) {
    return MakeImplodeDecoder((e.flags & 2) != 0, (e.flags & 4) != 0, e.size);
}

std::unique_ptr<Decoder> MakeDclImplode(const Entry& e, std::uint64_t) { return MakeDclImplodeDecoder(e.size); }
std::unique_ptr<Decoder> MakePpmd(const Entry& e, std::uint64_t memory) { return MakePpmdDecoder(e.size, memory); }

std::uint64_t NoNeed(const Entry&, const unsigned char*, std::size_t) { return 0; }
std::uint64_t SmallNeed(const Entry&, const unsigned char*, std::size_t) { return kSmallDecoder; }
// libbz2's own figure for its fast decoder: 100 KB and 400 KB for each 100 KB of block size,
// which the stream's fourth byte states ('1' to '9').
std::uint64_t Bzip2Need(const Entry&, const unsigned char* head, std::size_t size) {
    const unsigned level = size >= 4 && head[3] >= '1' && head[3] <= '9' ? head[3] - '0' : 9;
    return 100 * 1024 + level * 400 * 1024;
}

// APPNOTE's numbers; the names are the ones users know from 7-Zip and unzip.
const Method kMethods[] = {
    {0, "Store", &Make<StoredDecoder>, &NoNeed},
    {1, "Shrink", &MakeShrink, &SmallNeed},
    {2, "Reduce", &MakeReduce, &SmallNeed},
    {3, "Reduce", &MakeReduce, &SmallNeed},
    {4, "Reduce", &MakeReduce, &SmallNeed},
    {5, "Reduce", &MakeReduce, &SmallNeed},
    {6, "Implode", &MakeImplode, &SmallNeed},
    {8, "Deflate", &MakeDeflate, &SmallNeed},
    {9, "Deflate64", &MakeDeflate64, &SmallNeed},
    {10, "PKWARE DCL Implode", &MakeDclImplode, &SmallNeed},
    {12, "BZip2", &Make<Bzip2Decoder>, &Bzip2Need},
    {14, "LZMA", &MakeLzma, &LzmaNeed},
    {16, "IBM z/OS CMPSC", nullptr, nullptr},
    {18, "IBM TERSE", nullptr, nullptr},
    {19, "IBM LZ77", nullptr, nullptr},
    {20, "Zstandard (old number)", &MakeLimited<ZstdDecoder>, &ZstdNeed},
    {93, "Zstandard", &MakeLimited<ZstdDecoder>, &ZstdNeed},
    {94, "MP3", nullptr, nullptr},
    {95, "XZ", &MakeLimited<XzDecoder>, &XzNeed},
    {96, "JPEG", nullptr, nullptr},
    {97, "WavPack", nullptr, nullptr},
    {98, "PPMd", &MakePpmd, &PpmdNeed},
};

}  // namespace

const Method* FindMethod(std::uint16_t number) {
    for (const Method& m : kMethods)
        if (m.number == number) return &m;
    return nullptr;
}

std::string MethodName(std::uint16_t number) {
    const Method* m = FindMethod(number);
    return m ? m->name : Text("method %u", static_cast<unsigned>(number));
}

}  // namespace dunzip_internal
