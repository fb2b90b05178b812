// SPDX-License-Identifier: MIT
// One budget of decoder memory for a whole run, shared by every worker: a member's decoder
// reserves what it may take before it starts, so a few hostile headers cannot multiply a
// large window by the number of workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace dunzip_internal {

class MemoryBudget {
public:
    // budget: what all reservations together may hold; cap: the most one may ask, which it
    // gets only while it holds the budget alone (beside the run's own base).
    MemoryBudget(std::uint64_t budget, std::uint64_t cap) : budget_(budget), cap_(cap) {}

    // The run's own buffers, held for all of it and counted in the peak.
    void SetBase(std::uint64_t bytes);

    class Hold {
    public:
        Hold(Hold&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (budget_) budget_->Release(bytes_);
        }

    private:
        friend class MemoryBudget;
        Hold(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_;
        std::uint64_t bytes_;
    };

    // Waits, in the order asked, until bytes fit beside what others hold, or for more than
    // the budget until nobody else holds any. bytes must be at most cap(). Nothing, once stop
    // is set.
    std::optional<Hold> Reserve(std::uint64_t bytes, const std::atomic<bool>& stop);

    std::uint64_t budget() const { return budget_; }
    std::uint64_t cap() const { return cap_; }
    std::uint64_t peak() const;

private:
    void Release(std::uint64_t bytes);

    const std::uint64_t budget_, cap_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t base_ = 0, held_ = 0, peak_ = 0;
    unsigned holders_ = 0;
    std::uint64_t nextTicket_ = 0, serving_ = 0;
};

// The budget and cap a run takes when the caller names none: an eighth and a half of the
// machine's memory, within bounds that still let xz -9e and zstd --long archives restore.
std::uint64_t DefaultMemoryBudget(std::uint64_t memory);
std::uint64_t DefaultMemoryCap(std::uint64_t budget, std::uint64_t memory);

// "1.5 GB", "64 MB", "300 KB", for messages.
std::string MemoryText(std::uint64_t bytes);

}  // namespace dunzip_internal
