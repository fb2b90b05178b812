// SPDX-License-Identifier: MIT
// The chunk scheduler: threads take chunks in turn and decode them on a guessed start; the
// caller's thread takes them back in order, turns their markers into bytes once the history
// before each is known, and decodes again in order what a guess got wrong.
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
            bool final = false;
            if (c.ok && at >= c.start && at <= c.startLast) {
                if (c.prefixSize) {
                    Resolve(c, history, resolved);
                    emit(resolved.data(), c.prefixSize);
                }
                if (c.bodySize > c.bodyWindow) emit(c.body.data() + c.bodyWindow, c.bodySize - c.bodyWindow);
                at = c.end;
                final = c.final;
                Release(k);
            } else {
                Release(k);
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
                continue;
            }
            if (final) return;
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
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(
                    lock, [&] { return stop_ || failure_ || (next_ < chunks_ && next_ < consumed_ + slots_.size()); });
                if (stop_ || failure_ || next_ >= chunks_) return;
                k = next_++;
            }
            Chunk& c = *slots_[k % slots_.size()];
            try {
                Decode(k, c, readBuffer, codes);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                failure_ = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                c.ready = true;
            }
            changed_.notify_all();
        }
    }

    // Fills c with chunk k's decode, or marks it not ok. Only a failure to read the archive
    // or to get memory, and a stop, escape.
    void Decode(std::size_t k, Chunk& c, std::vector<unsigned char>& readBuffer, DynamicCodes& codes) {
        c.ok = c.final = false;
        c.prefixSize = c.bodySize = c.bodyWindow = 0;
        const std::uint64_t stopAt = k + 1 < chunks_ ? Nominal(k + 1) : UINT64_MAX;
        BitReader in(read_, packedSize_, readBuffer);
        if (k == 0) {
            // The stream's start is known and has no history: decoded as it stands.
            try {
                in.Start(0);
                Output<unsigned char> out{c.body};
                out.cap = cap_;
                const Guard guard = Stops();
                out.guard = &guard;
                Finish(c, in, out, DecodeBlocks(in, out, stopAt, 0, false, codes), 0, 0);
            } catch (const DecodeError&) {
            } catch (const TooBig&) {
            }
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
            Output<unsigned char> bytes{c.body};
            try {
                in.Start(bit);
                Ended how = DecodeBlocks(in, out, stopAt, kWindow, true, codes);
                c.prefixSize = out.size;
                if (how != Ended::clean) {
                    spent += guard.Work(in, out.size);
                    Finish(c, in, out, how, bit, startLast);
                    return;
                }
                // The last 32 KB are plain bytes now: on in bytes, half the memory and faster.
                if (out.size * 2 >= cap_) throw TooBig{};
                bytes.cap = cap_ - out.size * 2;
                bytes.Reserve(kWindow);
                for (std::size_t i = 0; i < kWindow; ++i)
                    bytes.v[i] = static_cast<unsigned char>(c.prefix[out.size - kWindow + i]);
                bytes.size = bytes.window = kWindow;
                guard.symbolsBefore = out.size;
                bytes.guard = &guard;
                how = DecodeBlocks(in, bytes, stopAt, 0, false, codes);
                spent += guard.Work(in, bytes.size - bytes.window);
                Finish(c, in, bytes, how, bit, startLast);
                return;
            } catch (const DecodeError&) {
                // Not a block after all; what it cost is counted against the chunk.
                spent += bytes.guard ? guard.Work(in, bytes.size - bytes.window) : guard.Work(in, out.size);
                c.prefixSize = c.bodySize = c.bodyWindow = 0;
                bit = startLast;  // the starts over the same zero bits decode alike
            } catch (const TooBig&) {
                c.prefixSize = c.bodySize = c.bodyWindow = 0;
                return;
            } catch (const OverBudget&) {
                spent += guard.limit;
                return giveUp();
            }
        }
    }

    template <typename T>
    static void Finish(Chunk& c, BitReader& in, Output<T>& out, Ended how, std::uint64_t start,
                       std::uint64_t startLast) {
        if constexpr (sizeof(T) == 1) {
            c.bodySize = out.size;
            c.bodyWindow = out.window;
        } else {
            c.prefixSize = out.size;
        }
        c.start = start;
        c.startLast = startLast;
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
    return slots * slot + (s.threads + 1) * (kReadStep + 8) + InOrderInflate::Memory() + cap + 2 * kWindow;
}

void InflateInParallel(const PackedReader& read, std::uint64_t packedSize, const ParallelInflateSettings& settings,
                       const OutputSink& sink) {
    if (packedSize == 0) throw DecodeError(damage::kEndsEarly);
    if (settings.size != 0 && packedSize >= settings.size - settings.size / 256) {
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
