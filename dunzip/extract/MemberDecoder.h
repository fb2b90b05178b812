// SPDX-License-Identifier: MIT
// A worker's decoding of one member at a time, by the strategy chosen for it, into its file or,
// testing, into nothing; whatever the way, the member's size and CRC are checked.
#pragma once

#include "crypt/MemberCipher.h"
#include "extract/Job.h"
#include "os/System.h"

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace dunzip_internal {

class MemberDecoder {
public:
    explicit MemberDecoder(Job& job) : job_(job) {}

    // Decodes m into file, or with null into nothing, and throws unless all of it came out
    // intact.
    void Decode(const PlannedMember& m, NewFile* file);

private:
    // Grows, never shrinks, and is never zeroed: it is always written before it is read.
    class Buffer {
    public:
        unsigned char* Get(std::size_t size);

    private:
        std::unique_ptr<unsigned char[]> data_;
        std::size_t capacity_ = 0;
    };

    struct DecompressorFree {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };

    MemoryBudget::Hold Reserve(const PlannedMember& m, std::uint64_t need);
    std::error_code Emit(NewFile* file, const unsigned char* data, std::size_t n);
    void Written(const unsigned char* data, std::size_t n);
    void Accept(const PlannedMember& m, std::size_t n);

    void Whole(const PlannedMember& m, NewFile* file);
    void Copied(const PlannedMember& m, NewFile& file);
    void Parallel(const PlannedMember& m, NewFile* file);
    void Streamed(const PlannedMember& m, NewFile* file);
    void Decrypted(const PlannedMember& m, NewFile* file);
    void CheckWhole(const PlannedMember& m, bool crcStated);

    Job& job_;
    Buffer buffer_;
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor_;
    std::uint64_t written_ = 0;
    std::uint32_t crc_ = 0;
    std::optional<MemberCipher> cipher_;  // while an encrypted member is decoded
};

}  // namespace dunzip_internal
