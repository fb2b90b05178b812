// SPDX-License-Identifier: MIT
#include "Methods.h"

#include "Deflate64.h"
#include "Failure.h"
#include "IsalInflate.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dunzip_internal {

namespace {

// What one LZMA or XZ decoder may hold: xz -9 needs 65 MB, and libzstd's own default
// window limit is 128 MB.
constexpr unsigned long long kDecoderMemory = 256ull << 20;

// libbz2 and liblzma count in unsigned int; larger calls are cut, never wrapped.
unsigned Clamp(std::size_t n) { return static_cast<unsigned>(std::min<std::size_t>(n, UINT_MAX)); }

// Copies input to output unchanged. Stored data has no end mark, so the end is reported only by a
// call that brings no input.
class StoredDecoder : public Decoder {
public:
    Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) override {
        const std::size_t n = std::min(inSize, outSize);
        if (n > 0) std::memcpy(out, in, n);
        return {n, n, inSize == 0};
    }
};

// Decodes one bzip2 stream. bz_ starts zeroed, which makes libbz2 use malloc and free.
class Bzip2Decoder : public Decoder {
public:
    Bzip2Decoder() {
        if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) throw std::bad_alloc();
    }
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&bz_); }

    Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) override {
        bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        // With clamped sizes one call may take less than was offered; the counts returned are
        // measured against the clamped values, so the caller can offer the rest again.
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
    // Also right for a stream that was never set up, as when an LZMA member ends inside its header
    // or a derived constructor throws: lzma_end accepts a stream that holds only LZMA_STREAM_INIT.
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
                throw DecodeError(Text("it needs more than %llu MB to decode", kDecoderMemory >> 20));
            default: throw DecodeError(Text("invalid %s data", format_));
        }
    }

protected:
    explicit LzmaStream(const char* format) : format_(format) {}
    lzma_stream strm_ = LZMA_STREAM_INIT;
    const char* format_;
};

// Takes a single XZ stream, as the flags are 0 and so do not ask for concatenated ones. liblzma
// enforces kDecoderMemory itself and reports an excess from lzma_code, so it surfaces in Run, not
// in the constructor.
class XzDecoder : public LzmaStream {
public:
    XzDecoder() : LzmaStream("XZ") {
        if (lzma_stream_decoder(&strm_, kDecoderMemory, 0) != LZMA_OK) throw std::bad_alloc();
    }
};

// Zip's LZMA: a version, the length of the properties (5) and the properties before the
// raw stream, which ends at the member's size or at an end marker (general purpose bit 1).
class LzmaDecoder : public LzmaStream {
public:
    explicit LzmaDecoder(std::uint64_t size) : LzmaStream("LZMA"), size_(size) {}

    // Collects the 9 header bytes first, over several calls if the input comes in small pieces: 4
    // bytes and then 10 fill the header with 4 + 5 and hand the last 5 to liblzma.
    Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) override {
        if (started_) return LzmaStream::Run(in, inSize, out, outSize);
        const std::size_t take = std::min(inSize, sizeof header_ - have_);
        std::memcpy(header_ + have_, in, take);
        have_ += take;
        if (have_ < sizeof header_) return {take, 0, false};
        Start();
        Step step = LzmaStream::Run(in + take, inSize - take, out, outSize);
        // The header bytes were consumed too; without them in the count the caller would offer
        // them again as stream data.
        step.consumed += take;
        return step;
    }

private:
    // Sets up the raw decoder from the complete header: bytes 2 and 3 hold the length of the
    // properties, bytes 4 to 8 the properties.
    void Start() {
        if (header_[2] != 5 || header_[3] != 0) throw DecodeError("invalid LZMA properties");
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, header_ + 4, 5) != LZMA_OK)
            throw DecodeError("invalid LZMA properties");
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        // The decoder never looks back further than what it wrote: a dictionary larger
        // than the member is memory for nothing.
        if (options->dict_size > size_)
            options->dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(size_, LZMA_DICT_SIZE_MIN));
        // The extended filter takes the member's size, split into two 32-bit halves, so the stream
        // can end there without a marker, while the flag still accepts one.
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options->ext_size_low = static_cast<std::uint32_t>(size_);
        options->ext_size_high = static_cast<std::uint32_t>(size_ >> 32);
        // lzma_raw_decoder takes no memory limit, so the need is computed and compared beforehand.
        const bool tooLarge = lzma_raw_decoder_memusage(filters) > kDecoderMemory;
        const lzma_ret ret = tooLarge ? LZMA_MEMLIMIT_ERROR : lzma_raw_decoder(&strm_, filters);
        // lzma_properties_decode allocated the options, and the decoder no longer needs them once
        // set up. Freeing them before the throws below keeps those paths from leaking them.
        std::free(options);
        if (ret == LZMA_MEMLIMIT_ERROR)
            throw DecodeError(Text("it needs more than %llu MB to decode", kDecoderMemory >> 20));
        if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
        if (ret != LZMA_OK) throw DecodeError("invalid LZMA properties");
        started_ = true;
    }

    const std::uint64_t size_;
    unsigned char header_[9] = {};
    std::size_t have_ = 0;
    bool started_ = false;
};

// Decodes Zstandard data; a return of 0 from libzstd means a frame is complete and flushed, which
// Run reports as the end.
class ZstdDecoder : public Decoder {
public:
    ZstdDecoder() : ds_(ZSTD_createDStream()) {
        if (!ds_) throw std::bad_alloc();
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(ds_); }

    Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) override {
        // Both positions start at 0 on each call, so afterwards they are the counts consumed and
        // written.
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

// For decoders that need nothing from the entry; the unused parameter gives them the signature
// kMethods expects.
template <class D>
std::unique_ptr<Decoder> Make(const Entry&) {
    return std::make_unique<D>();
}

// The LZMA decoder needs the member's size, to bound its dictionary and to know where the stream
// may end.
std::unique_ptr<Decoder> MakeLzma(const Entry& e) { return std::make_unique<LzmaDecoder>(e.size); }
std::unique_ptr<Decoder> MakeDeflate64(const Entry&) { return MakeDeflate64Decoder(); }
// Members that fit in memory go to libdeflate instead (Extract.cpp); ISA-L streams the rest,
// 1.6 to 2.5 times as fast as zlib (bench/README.md).
std::unique_ptr<Decoder> MakeDeflate(const Entry&) { return MakeIsalInflateDecoder(); }

// APPNOTE's numbers; the names are the ones users know from 7-Zip and unzip.
const Method kMethods[] = {
    {0, "Store", &Make<StoredDecoder>},
    {1, "Shrink", nullptr},
    {2, "Reduce", nullptr},
    {3, "Reduce", nullptr},
    {4, "Reduce", nullptr},
    {5, "Reduce", nullptr},
    {6, "Implode", nullptr},
    {8, "Deflate", &MakeDeflate},
    {9, "Deflate64", &MakeDeflate64},
    {10, "PKWARE DCL Implode", nullptr},
    {12, "BZip2", &Make<Bzip2Decoder>},
    {14, "LZMA", &MakeLzma},
    {16, "IBM z/OS CMPSC", nullptr},
    {18, "IBM TERSE", nullptr},
    {19, "IBM LZ77", nullptr},
    {20, "Zstandard (old number)", nullptr},
    {93, "Zstandard", &Make<ZstdDecoder>},
    {94, "MP3", nullptr},
    {95, "XZ", &Make<XzDecoder>},
    {96, "JPEG", nullptr},
    {97, "WavPack", nullptr},
    {98, "PPMd", nullptr},
};

}  // namespace

// Null means the number is not in the table. A listed method can still have a null factory, such
// as 1, so callers must check both before decoding. The pointer refers to the constant table and
// stays valid.
const Method* FindMethod(std::uint16_t number) {
    for (const Method& m : kMethods)
        if (m.number == number) return &m;
    return nullptr;
}

// Gives a printable name for unlisted numbers too: 8 becomes "Deflate", while 7, which the table
// lacks, becomes "method 7".
std::string MethodName(std::uint16_t number) {
    const Method* m = FindMethod(number);
    return m ? m->name : Text("method %u", static_cast<unsigned>(number));
}

}  // namespace dunzip_internal
