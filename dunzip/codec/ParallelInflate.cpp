// SPDX-License-Identifier: MIT
// The chunk scheduler: threads take chunks in turn and decode them on a guessed start, with
// markers only until the 32 KB behind them are plain bytes, and from there by ISA-L up to
// where the next chunk's guess starts; the caller's thread takes them back in order, turns
// their markers into bytes once the history before each is known, and decodes again in
// order what a guess got wrong.
#include "codec/ParallelInflate.h"

#include "codec/ChunkDecoder.h"
#include "codec/InOrderInflate.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dunzip_internal {

namespace {

using namespace chunks;
namespace damage = deflate::damage;

// ---- Chunks -----------------------------------------------------------------------------

struct Chunk {
    bool ready = false;
    bool ok = false;
    bool final = false;
    // Under the lock: the chunk the slot holds, and whether its start is known (searched, and
    // found or not), which the thread on the chunk before waits for to end there.
    std::size_t index = SIZE_MAX;
    bool searched = false;
    bool found = false;
    std::uint64_t start = 0, end = 0;  // bits
    // A stored block's header is zero bits up to its length's byte: the chunk starts as well
    // from any of them up to this one.
    std::uint64_t startLast = 0;
    Grown<std::uint16_t> prefix;  // up to where no marker is left
    std::size_t prefixSize = 0;
    Grown<unsigned char> body;  // kWindow bytes of history from the prefix, then output
    std::size_t bodyWindow = 0, bodySize = 0;
};

class Inflater {
public:
    Inflater(const PackedReader& read, std::uint64_t packedSize, const ParallelInflateSettings& s)
        : read_(read), packedSize_(packedSize), s_(s) {
        chunks_ = static_cast<std::size_t>((packedSize + s.chunk - 1) / s.chunk);
        slots_.resize(std::min<std::size_t>(chunks_, s.threads + 1));
        cap_ = s.chunkOutputCap ? s.chunkOutputCap : 8 * s.chunk;
        // At their largest at once, so they never grow by copying; pages a chunk does not
        // reach are never touched and cost nothing.
        for (auto& slot : slots_) {
            slot = std::make_unique<Chunk>();
            slot->prefix.resize(cap_ / 2 + 4096);
            slot->body.resize(cap_ + kWindow + 4096);
        }
    }

    ~Inflater() {
        quit_.store(true);  // a chunk under way is dropped, not finished
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_) t.join();
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    void Run(const OutputSink& sink) {
        const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(s_.threads, chunks_));
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
        std::vector<unsigned char> history;  // the last 32 KB of output
        std::vector<unsigned char> resolved;
        std::vector<unsigned char> readBuffer;
        std::uint64_t at = 0;
        const auto emit = [&](const unsigned char* data, std::size_t n) {
            // Chunks come back ready faster than a stop reaches the threads that made them.
            if (s_.stop && s_.stop->load(std::memory_order_relaxed)) throw InflateStopped{};
            sink(data, n);
            if (n >= kWindow) {
                history.assign(data + n - kWindow, data + n);
            } else {
                history.insert(history.end(), data, data + n);
                if (history.size() > kWindow) history.erase(history.begin(), history.end() - kWindow);
            }
        };
        for (std::size_t k = 0; k < chunks_; ++k) {
            Chunk& c = Wait(k);  // also when it is passed over, so its slot is not reused while busy
            if (k + 1 < chunks_ && Nominal(k + 1) <= at) {
                Release(k);
                continue;
            }
            const bool taken = c.ok && at >= c.start && at <= c.startLast;
            if (taken) {
                if (c.prefixSize) {
                    Resolve(c, history, resolved);
                    emit(resolved.data(), c.prefixSize);
                }
                if (c.bodySize > c.bodyWindow) emit(c.body.data() + c.bodyWindow, c.bodySize - c.bodyWindow);
                at = c.end;
            }
            const bool final = taken && c.final;
            Release(k);
            if (final) return;
            // The next chunk checks that it starts where this one ended; the last must end the
            // stream, or (its second stage cut short) the in-order decode takes the rest.
            if (taken && k + 1 < chunks_) continue;
            if (s_.work) s_.work->inOrder.fetch_add(1, std::memory_order_relaxed);
            // The guess was wrong or the chunk would not fit: from the real end, in order,
            // up to where the next guess that parsed starts, so that one is taken as it is.
            std::size_t next = k + 1;
            const InOrderInflate::NextStart nextStart = [&](std::uint64_t after) {
                for (; next < chunks_; Release(next++)) {
                    const Chunk& n = Wait(next);
                    if (n.ok && n.start > after) return n.start;
                }
                return UINT64_MAX;
            };
            const OutputSink through = [&](const unsigned char* data, std::size_t n) { emit(data, n); };
            if (inOrder_.Run(at, history, nextStart, through, at) == InOrderInflate::Ended::atFinal) return;
            k = next - 1;  // its chunk is waited for again, and ready
        }
        throw DecodeError(damage::kEndsEarly);
    }

private:
    // Markers become the bytes they stand for through one table: symbols below 256 are
    // themselves, 256 + i is byte i of the 32 KB before the chunk.
    void Resolve(const Chunk& c, const std::vector<unsigned char>& history, std::vector<unsigned char>& resolved) {
        if (history.size() < kWindow) {
            // Only right after the stream's start, where a marker reaching before it is damage.
            for (std::size_t i = 0; i < c.prefixSize; ++i)
                if (c.prefix[i] >= 256 && kWindow - (c.prefix[i] - 256u) > history.size())
                    throw DecodeError(damage::kTooFarBack);
        }
        for (unsigned i = 0; i < 256; ++i) lookup_[i] = static_cast<unsigned char>(i);
        const std::size_t missing = kWindow - std::min(history.size(), kWindow);
        std::memcpy(lookup_ + 256 + missing, history.data(), kWindow - missing);
        resolved.resize(c.prefixSize);
        const std::uint16_t* from = c.prefix.data();
        unsigned char* to = resolved.data();
        std::size_t i = 0;
#if defined(__SSE2__)
        // Most symbols are bytes already: sixteen at a time where none is a marker.
        const __m128i high = _mm_set1_epi16(static_cast<short>(0xff00));
        for (; i + 16 <= c.prefixSize; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8));
            const __m128i markers = _mm_and_si128(_mm_or_si128(a, b), high);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(markers, _mm_setzero_si128())) == 0xffff) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(a, b));
            } else {
                for (std::size_t j = i; j < i + 16; ++j) to[j] = lookup_[from[j]];
            }
        }
#endif
        for (; i < c.prefixSize; ++i) to[i] = lookup_[from[i]];
    }

    std::uint64_t Nominal(std::size_t k) const { return static_cast<std::uint64_t>(k) * s_.chunk * 8; }

    Guard Stops() const {
        Guard g;
        g.stop = s_.stop;
        g.quit = &quit_;
        return g;
    }

    Chunk& Wait(std::size_t k) {
        std::unique_lock<std::mutex> lock(mutex_);
        Chunk& c = *slots_[k % slots_.size()];
        changed_.wait(lock, [&] { return c.ready || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        return c;
    }

    void Release(std::size_t k) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[k % slots_.size()]->ready = false;
            consumed_ = k + 1;
        }
        changed_.notify_all();
    }

    void Work() noexcept {
        std::vector<unsigned char> readBuffer;
        DynamicCodes codes;
        InOrderInflate stage(read_, packedSize_);
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(
                    lock, [&] { return stop_ || failure_ || (next_ < chunks_ && next_ < consumed_ + slots_.size()); });
                if (stop_ || failure_ || next_ >= chunks_) return;
                k = next_++;
                Chunk& c = *slots_[k % slots_.size()];
                c.index = k;
                c.searched = c.found = false;
            }
            Chunk& c = *slots_[k % slots_.size()];
            try {
                Decode(k, c, readBuffer, codes, stage);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                c.ready = true;
                c.searched = true;  // found only where the search said so
            }
            changed_.notify_all();
        }
    }

    // The chunk's start is known: the thread on the chunk before may end there.
    void Found(Chunk& c, std::uint64_t start, std::uint64_t startLast) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            c.start = start;
            c.startLast = startLast;
            c.searched = c.found = true;
        }
        changed_.notify_all();
    }

    // Waits for chunk k's search; false where it found no start. Every thread waited for is
    // searching, which waits for nothing, or has not taken its chunk yet, which one that
    // finishes will: with two threads or more the wait ends.
    bool StartOf(std::size_t k, std::uint64_t& first, std::uint64_t& last) {
        std::unique_lock<std::mutex> lock(mutex_);
        const Chunk& n = *slots_[k % slots_.size()];
        changed_.wait(lock, [&] { return stop_ || failure_ || (n.index == k && n.searched); });
        if (n.index != k || !n.searched) throw InflateStopped{};  // torn down, or failed elsewhere
        first = n.start;
        last = n.startLast;
        return n.found;
    }

    // The second stage, once the 32 KB before bit from are plain bytes (the body's window):
    // ISA-L decodes the rest of chunk k into the body, up to where chunk k + 1's guess
    // starts. Where it cannot end there (no guess, a wrong one, damage, over the cap) the
    // chunk ends at from, and the in-order decode goes on from there.
    void SecondStage(std::size_t k, Chunk& c, std::uint64_t from, std::size_t prefixSize, InOrderInflate& stage) {
        c.end = from;
        c.final = false;
        c.ok = true;
        const std::uint64_t stopAt = k + 1 < chunks_ ? Nominal(k + 1) : UINT64_MAX;
        if (from >= stopAt) return;  // the block that made it plain ended past the next cut
        const std::size_t kept = c.bodySize;
        const std::size_t roomSize = c.bodyWindow + (cap_ > 2 * prefixSize ? cap_ - 2 * prefixSize : 0);
        std::size_t written = kept;
        using Stage = InOrderInflate::Ended;
        try {
            stage.Begin(from, c.body.data(), c.bodyWindow);
            Stage how = Stage::atUntil;
            // In steps, so a stop is seen within a few milliseconds.
            for (std::uint64_t upTo = from; how == Stage::atUntil && upTo < stopAt;) {
                if (quit_.load(std::memory_order_relaxed) || (s_.stop && s_.stop->load(std::memory_order_relaxed)))
                    throw InflateStopped{};
                upTo = std::min(stopAt, (upTo / 8 + kReadStep) * 8);
                how = stage.Through(upTo, c.body.data(), roomSize, written);
            }
            std::uint64_t at = 0;
            if (how == Stage::atUntil) {
                std::uint64_t first = 0, last = 0;
                how = StartOf(k + 1, first, last) ? stage.EndAt(first, last, c.body.data(), roomSize, written, at)
                                                  : Stage::missed;
            }
            if (how == Stage::atUntil || how == Stage::atFinal) {
                c.bodySize = written;
                c.end = at;
                c.final = how == Stage::atFinal;
                if (s_.work) s_.work->secondStage.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        } catch (const DecodeError&) {
        }
        c.bodySize = kept;
    }

    // Fills c with chunk k's decode, or marks it not ok. Only a failure to read the archive
    // or to get memory, and a stop, escape.
    void Decode(std::size_t k, Chunk& c, std::vector<unsigned char>& readBuffer, DynamicCodes& codes,
                InOrderInflate& stage) {
        c.ok = c.final = false;
        c.prefixSize = c.bodySize = c.bodyWindow = 0;
        const std::uint64_t stopAt = k + 1 < chunks_ ? Nominal(k + 1) : UINT64_MAX;
        BitReader in(read_, packedSize_, readBuffer);
        if (k == 0) {
            // The stream's start is known and has no history: all of it is the second stage.
            Found(c, 0, 0);
            SecondStage(k, c, 0, 0, stage);
            return;
        }
        // Planted headers, or data that happens to parse for long, must not make the search
        // cost more than a small multiple of what the chunk's own decoding may: past that the
        // in-order decode, which never guesses, takes the chunk.
        const std::uint64_t budget = kGuessFactor * (8 * std::uint64_t{s_.chunk} + cap_);
        std::uint64_t spent = 0;
        struct Count {
            GuessWork* work;
            std::uint64_t& spent;
            ~Count() {
                if (work) work->steps.fetch_add(spent, std::memory_order_relaxed);
            }
        } count{s_.work, spent};
        const auto giveUp = [&] {
            c.prefixSize = c.bodySize = c.bodyWindow = 0;
            if (s_.work) s_.work->givenUp.fetch_add(1, std::memory_order_relaxed);
        };
        const Guard stops = Stops();
        const std::uint64_t last = std::min(stopAt, packedSize_ * 8);
        const HeaderStarts& starts = HeaderStarts::Get();
        Look look;
        for (std::uint64_t bit = Nominal(k); bit < last; ++bit) {
            ++spent;
            if (spent >= budget) return giveUp();
            if (bit % kScanCheckEvery == 0) stops.Check(in, 0);
            // One look a byte, for its eight bits.
            if (bit % 8 == 0 && !in.LookAt(bit / 8, look)) return;
            // A block with its own codes, or stored: data that did not pack stands in stored
            // blocks, and a member of it has no other starts to find.
            const auto shift = static_cast<unsigned>(bit % 8);
            std::uint64_t startLast = bit;
            if (starts.Plausible(look, shift)) {
                const bool looks = LooksLikeBlock(in, bit, codes);
                spent += in.Position() > bit ? std::min<std::uint64_t>(in.Position() - bit, 8 * kHeaderReach) : 0;
                if (!looks) continue;
            } else if (const unsigned length = StoredLengthAt(look, shift); length != 0) {
                startLast = bit - shift + length - 3;
            } else {
                continue;
            }
            Guard guard = stops;
            guard.startBit = bit;
            guard.limit = budget > spent ? budget - spent : 0;
            Output<std::uint16_t> out{c.prefix};
            out.cap = cap_;
            out.guard = &guard;
            try {
                in.Start(bit);
                const Ended how = DecodeBlocks(in, out, stopAt, kWindow, true, codes);
                c.prefixSize = out.size;
                spent += guard.Work(in, out.size);
                Found(c, bit, startLast);
                if (how != Ended::clean) {
                    Finish(c, in, out, how);
                    return;
                }
                // The last 32 KB are plain bytes now: the rest is known to the byte, and ISA-L
                // decodes it at twice our speed.
                if (out.size * 2 >= cap_) throw TooBig{};
                for (std::size_t i = 0; i < kWindow; ++i)
                    c.body[i] = static_cast<unsigned char>(c.prefix[out.size - kWindow + i]);
                c.bodySize = c.bodyWindow = kWindow;
                SecondStage(k, c, in.Position(), out.size, stage);
                return;
            } catch (const DecodeError&) {
                // Not a block after all; what it cost is counted against the chunk.
                spent += guard.Work(in, out.size);
                c.prefixSize = c.bodySize = c.bodyWindow = 0;
                bit = startLast;  // the starts over the same zero bits decode alike
            } catch (const TooBig&) {
                // It decoded up to its cap: a start all the same, where the chunk before may end.
                Found(c, bit, startLast);
                c.prefixSize = c.bodySize = c.bodyWindow = 0;
                return;
            } catch (const OverBudget&) {
                spent += guard.limit;
                return giveUp();
            }
        }
    }

    // A chunk the marker pass decoded whole, to the next cut or the stream's end.
    static void Finish(Chunk& c, BitReader& in, Output<std::uint16_t>& out, Ended how) {
        c.prefixSize = out.size;
        c.end = in.Position();
        c.final = how == Ended::atFinal;
        c.ok = true;
    }

    const PackedReader& read_;
    const std::uint64_t packedSize_;
    const ParallelInflateSettings& s_;
    std::size_t chunks_ = 0;
    std::size_t cap_ = 0;
    unsigned char lookup_[256 + kWindow] = {};
    std::vector<std::unique_ptr<Chunk>> slots_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0, consumed_ = 0;
    bool stop_ = false;
    std::atomic<bool> quit_{false};
    std::exception_ptr failure_;
    InOrderInflate inOrder_{read_, packedSize_};
};

}  // namespace

std::size_t ChunkFor(std::uint64_t packedSize, std::uint64_t size) {
    constexpr std::uint64_t kOutput = 1ull << 20, kMin = 256ull << 10, kMax = 1ull << 20;
    return static_cast<std::size_t>(std::clamp(size ? packedSize * kOutput / size : kMax, kMin, kMax));
}

std::uint64_t ParallelInflateMemory(const ParallelInflateSettings& s, std::uint64_t packedSize) {
    const std::uint64_t chunks = (packedSize + s.chunk - 1) / s.chunk;
    const std::uint64_t slots = std::min<std::uint64_t>(chunks, s.threads + 1);
    const std::uint64_t cap = s.chunkOutputCap ? s.chunkOutputCap : 8 * std::uint64_t{s.chunk};
    // As the inflater sizes them: each slot's prefix and body, a read buffer a thread, the
    // in-order decoder, and the resolved prefix.
    const std::uint64_t slot = 2 * (cap / 2 + 4096) + cap + kWindow + 4096;
    return slots * slot + (s.threads + 1) * (kReadStep + 8) + InOrderInflate::Memory() +
           s.threads * InOrderInflate::StageMemory() + cap + 2 * kWindow;
}

void InflateInParallel(const PackedReader& read, std::uint64_t packedSize, const ParallelInflateSettings& settings,
                       const OutputSink& sink) {
    if (packedSize == 0) throw DecodeError(damage::kEndsEarly);
    // One thread guessing is never faster than ISA-L alone, and the second stage's wait for
    // the next chunk's start needs another thread to search it.
    if (settings.threads <= 1 || (settings.size != 0 && packedSize >= settings.size - settings.size / 256)) {
        InOrderInflate alone(read, packedSize);
        std::uint64_t at = 0;
        const auto checked = [&](const unsigned char* data, std::size_t n) {
            if (settings.stop && settings.stop->load(std::memory_order_relaxed)) throw InflateStopped{};
            sink(data, n);
        };
        alone.Run(
            0, {}, [](std::uint64_t) { return UINT64_MAX; }, checked, at);
        return;
    }
    Inflater inflater(read, packedSize, settings);
    inflater.Run(sink);
}

}  // namespace dunzip_internal
