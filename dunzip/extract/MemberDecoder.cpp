// SPDX-License-Identifier: MIT
#include "extract/MemberDecoder.h"

#include "codec/Methods.h"
#include "codec/ParallelInflate.h"
#include "crypt/KeyRing.h"
#include "extract/ChunkWriter.h"
#include "extract/DecoderMemory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace dunzip_internal {

namespace {

// A copy inside the system costs a call per step, so its steps are larger than a buffer; small
// enough still that a stop is seen within tens of milliseconds on a slow disk.
constexpr std::size_t kCopyStep = std::size_t{4} << 20;

}  // namespace

unsigned char* MemberDecoder::Buffer::Get(std::size_t size) {
    if (size > capacity_ || !data_) {
        data_.reset();  // never both at once
        data_.reset(new unsigned char[std::max<std::size_t>(size, 1)]);
        capacity_ = size;
    }
    return data_.get();
}

void MemberDecoder::Decode(const PlannedMember& m, NewFile* file) {
    written_ = 0;
    crc_ = 0;
    if (m.encrypted) return Decrypted(m, file);
    switch (ChooseStrategy(m, job_.limits, file && job_.copyWorks.load())) {
        case Strategy::whole: Whole(m, file); break;
        case Strategy::copy: Copied(m, *file); break;
        case Strategy::parallel: Parallel(m, file); break;
        case Strategy::stream: Streamed(m, file); break;
    }
    CheckWhole(m, true);
}

// A size the CRC confirms is the member's, whatever its records state: a warning, not a loss.
void MemberDecoder::CheckWhole(const PlannedMember& m, bool crcStated) {
    const bool crcMatches = crcStated && crc_ == m.crc;
    if (written_ != m.size && !crcMatches)
        Damaged(m, Text("it holds %llu of its stated %llu bytes", static_cast<unsigned long long>(written_),
                        static_cast<unsigned long long>(m.size)));
    if (crcStated && !crcMatches) Damaged(m, "CRC error");
    if (written_ != m.size) job_.NoteResized(m, written_);
}

// n more bytes of m: what lies past its stated size only within the room the run has for it.
void MemberDecoder::Accept(const PlannedMember& m, std::size_t n) {
    const std::uint64_t end = written_ + n;
    if (end > m.size && !job_.ClaimBeyondStated(end - std::max(written_, m.size))) TooLong(m);
}

// The packed bytes pass the member's cipher before its decoder, so the system's copy and the
// parallel inflate, which read the archive themselves, are not for it.
void MemberDecoder::Decrypted(const PlannedMember& m, NewFile* file) {
    struct Drop {
        std::optional<MemberCipher>& cipher;
        ~Drop() { cipher.reset(); }
    } drop{cipher_};
    if (!job_.keys || !job_.keys->Password())
        throw Failure(Status::encrypted, Text("the member %s needs a password", Shown(m.stored).c_str()));
    try {
        cipher_.emplace(job_.archive, m, *job_.keys);
        const PlannedMember& inner = cipher_->Inner();
        const bool whole = ChooseStrategy(inner, job_.limits, false) == Strategy::whole;
        // Read in pieces, its code is taken beside its decoding.
        if (!whole && inner.packedSize > kStreamIn) cipher_->AuthenticateAside();
        if (whole)
            Whole(inner, file);
        else
            Streamed(inner, file);
        cipher_->Finish(job_.archive);
        CheckWhole(inner, cipher_->CrcStated());
    } catch (const Failure& f) {
        // The member the password was let in on: what fails it is the password.
        if (f.status == Status::damaged && job_.keys->Proves(m))
            throw Failure(Status::wrongPassword,
                          Text("the password does not open the member %s", Shown(m.stored).c_str()));
        throw;
    }
}

// Waits for the member's decoder memory from the run's one budget.
MemoryBudget::Hold MemberDecoder::Reserve(const PlannedMember& m, std::uint64_t need) {
    if (need > job_.memory.cap()) throw TooMuchMemory(m, need, job_.memory.cap());
    std::optional<MemoryBudget::Hold> held = job_.memory.Reserve(need, job_.stop);
    if (!held) throw Stopped{};
    return std::move(*held);
}

// Writes a chunk whose size has been accepted. Runs on the chunk writer's thread for a member
// larger than one buffer. A null file is the test's sink.
std::error_code MemberDecoder::Emit(NewFile* file, const unsigned char* data, std::size_t n) {
    if (file)
        if (const std::error_code error = file->Write(data, n)) return error;
    Written(data, n);
    return {};
}

// A chunk that is now in the file (or, testing, checked and dropped), whichever way it got there.
void MemberDecoder::Written(const unsigned char* data, std::size_t n) {
    crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, data, n));
    job_.bytesDone.fetch_add(n);
}

void MemberDecoder::Whole(const PlannedMember& m, NewFile* file) {
    // One buffer for both halves keeps a worker within its share whatever the mix.
    unsigned char* packed = buffer_.Get(static_cast<std::size_t>(m.packedSize + m.size));
    unsigned char* out = packed + m.packedSize;
    if (job_.archive.ReadAt(packed, static_cast<std::size_t>(m.packedSize), m.dataOffset))
        Damaged(m, "the archive cannot be read");
    if (cipher_) cipher_->Decrypt(packed, static_cast<std::size_t>(m.packedSize));
    if (!decompressor_) {
        decompressor_.reset(libdeflate_alloc_decompressor());
        if (!decompressor_) throw std::bad_alloc();
    }
    std::size_t usedIn = 0, produced = 0;
    switch (libdeflate_deflate_decompress_ex(decompressor_.get(), packed, static_cast<std::size_t>(m.packedSize), out,
                                             static_cast<std::size_t>(m.size), &usedIn, &produced)) {
        case LIBDEFLATE_SUCCESS: break;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            // Larger than it states: streamed, which counts what lies past the stated size. A
            // cipher that has run cannot start over.
            if (cipher_) TooLong(m);
            return Streamed(m, file);
        default: Damaged(m, "invalid compressed data");
    }
    written_ = produced;
    if (const std::error_code error = Emit(file, out, produced)) WriteFailed(m, "writing", error);
}

// The system shares the blocks where the file system can (btrfs, XFS). Where the file systems
// refuse, before the first byte, the rest goes the common way.
void MemberDecoder::Copied(const PlannedMember& m, NewFile& file) {
    unsigned char* buffer = buffer_.Get(kStreamOut);
    while (written_ < m.size) {
        if (job_.stop.load()) throw Stopped{};
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(m.size - written_, kCopyStep));
        std::size_t copied = 0;
        const std::error_code error = file.CopyFrom(job_.archive, m.dataOffset + written_, n, copied);
        if (error && copied == 0 && written_ == 0 && IsCopyRefused(error)) {
            job_.copyWorks.store(false);
            return Streamed(m, &file);
        }
        if (error) WriteFailed(m, "writing", error);
        if (copied < n) Damaged(m, "the archive cannot be read");  // it shrank since it was opened
        // The CRC is taken of what landed in the file, not of a second read of the
        // archive, which may have changed in between.
        for (std::size_t part = 0; part < n;) {
            if (job_.stop.load()) throw Stopped{};
            const std::size_t k = std::min(n - part, kStreamOut);
            if (const std::error_code back = file.ReadAt(buffer, k, written_)) WriteFailed(m, "reading back", back);
            written_ += k;
            part += k;
            Written(buffer, k);
        }
    }
}

// Writing into the page cache is as slow as the rest together and cannot be shared among
// threads (a file takes one write at a time), so it has the chunk writer's thread to itself.
void MemberDecoder::Parallel(const PlannedMember& m, NewFile* file) {
    ParallelInflateSettings settings;
    settings.threads = job_.limits.parallelThreads;
    settings.chunk = ChunkFor(m.packedSize, m.size);
    settings.size = m.size;
    settings.stop = &job_.stop;
    // Every core may be more threads than the run's memory holds: fewer, not a refusal.
    while (settings.threads > 2 && ParallelInflateMemory(settings, m.packedSize) > job_.memory.cap())
        --settings.threads;
    const MemoryBudget::Hold held = Reserve(m, ParallelInflateMemory(settings, m.packedSize));
    const PackedReader read = [this, &m](unsigned char* to, std::size_t n, std::uint64_t at) {
        return !job_.archive.ReadAt(to, n, m.dataOffset + at);
    };
    unsigned char* const out[2] = {buffer_.Get(2 * kStreamOut), buffer_.Get(2 * kStreamOut) + kStreamOut};
    ChunkWriter writer([this, file](const unsigned char* data, std::size_t n) { return Emit(file, data, n); }, out);
    const auto writeFailed = [&](const std::error_code& error) { WriteFailed(m, "writing", error); };
    int slot = 0;
    const OutputSink sink = [&](const unsigned char* data, std::size_t n) {
        if (job_.stop.load()) throw Stopped{};
        Accept(m, n);
        written_ += n;
        while (n > 0) {
            if (!writer.WaitFree(slot)) writeFailed(writer.Finish());
            const std::size_t piece = std::min(n, kStreamOut);
            std::memcpy(out[slot], data, piece);
            writer.Hand(slot, piece);
            slot ^= 1;
            data += piece;
            n -= piece;
        }
    };
    try {
        InflateInParallel(read, m.packedSize, settings, sink);
    } catch (const DecodeError& e) {
        Damaged(m, e.what());
    } catch (const InflateStopped&) {
        throw Stopped{};
    }
    if (const std::error_code error = writer.Finish()) writeFailed(error);
}

// The chunks of a member larger than one buffer are written on a second thread.
void MemberDecoder::Streamed(const PlannedMember& m, NewFile* file) {
    const auto inSize = static_cast<std::size_t>(std::min<std::uint64_t>(m.packedSize, kStreamIn));
    unsigned char* in = buffer_.Get(kStreamIn + 2 * kStreamOut);
    // What the decoder will ask is in the member's headers: reserved before it is made.
    const std::uint64_t need = DecoderNeed(job_.archive, m, in, cipher_ ? &*cipher_ : nullptr);
    const MemoryBudget::Hold held = Reserve(m, need);
    std::unique_ptr<Decoder> decoder = FindMethod(m.method)->make(m, need);
    unsigned char* const out[2] = {in + kStreamIn, in + kStreamIn + kStreamOut};
    std::optional<ChunkWriter> writer;
    if (m.size > kStreamOut)
        writer.emplace([this, file](const unsigned char* data, std::size_t n) { return Emit(file, data, n); }, out);
    const auto writeFailed = [&](const std::error_code& error) { WriteFailed(m, "writing", error); };
    int slot = 0;
    std::uint64_t at = m.dataOffset, packedLeft = m.packedSize;
    std::size_t pos = 0, have = 0;
    for (;;) {
        if (job_.stop.load()) throw Stopped{};
        if (pos == have && packedLeft > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(packedLeft, inSize));
            if (job_.archive.ReadAt(in, n, at)) Damaged(m, "the archive cannot be read");
            if (cipher_) cipher_->Decrypt(in, n);
            at += n;
            packedLeft -= n;
            pos = 0;
            have = n;
        }
        if (writer && !writer->WaitFree(slot)) writeFailed(writer->Finish());
        Decoder::Step step;
        try {
            step = decoder->Run(in + pos, have - pos, out[slot], kStreamOut);
        } catch (const DecodeError& e) {
            Damaged(m, e.what());
        }
        pos += step.consumed;
        Accept(m, step.produced);
        if (step.produced > 0) {
            written_ += step.produced;
            if (writer) {
                writer->Hand(slot, step.produced);
                slot ^= 1;
            } else if (const std::error_code error = Emit(file, out[slot], step.produced)) {
                writeFailed(error);
            }
        }
        if (step.finished) break;
        if (step.consumed == 0 && step.produced == 0) {
            // No progress with room to write: at the end of its data the stream is cut
            // short; before it, the decoder cannot go on.
            if (pos == have && packedLeft == 0) Damaged(m, "its compressed data ends early");
            Damaged(m, "invalid compressed data");
        }
    }
    if (writer)
        if (const std::error_code error = writer->Finish()) writeFailed(error);
}

}  // namespace dunzip_internal
