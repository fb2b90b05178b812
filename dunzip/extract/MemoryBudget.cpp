// SPDX-License-Identifier: MIT
#include "extract/MemoryBudget.h"

#include "Failure.h"

#include <algorithm>
#include <chrono>

namespace dunzip_internal {

namespace {

constexpr std::uint64_t kMB = 1ull << 20, kGB = 1ull << 30;
// A stop is not a change of the budget, so a wait looks at it this often.
constexpr auto kStopLook = std::chrono::milliseconds(20);

}  // namespace

void MemoryBudget::SetBase(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    base_ = bytes;
    peak_ = std::max(peak_, base_ + held_);
}

std::optional<MemoryBudget::Hold> MemoryBudget::Reserve(std::uint64_t bytes, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    // In turn, so a large member waiting to run alone is not passed by small ones for ever.
    const std::uint64_t ticket = nextTicket_++;
    for (;;) {
        if (stop.load()) return std::nullopt;
        const bool fits = base_ + held_ + bytes <= budget_ || holders_ == 0;
        if (serving_ == ticket && fits) break;
        changed_.wait_for(lock, kStopLook);
    }
    ++serving_;
    held_ += bytes;
    ++holders_;
    peak_ = std::max(peak_, base_ + held_);
    changed_.notify_all();
    return Hold(this, bytes);
}

void MemoryBudget::Release(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= bytes;
        --holders_;
    }
    changed_.notify_all();
}

std::uint64_t MemoryBudget::peak() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

// An eighth of the memory, within 256 MB and 512 MB: room for seven xz -9e members (65 MB
// each) or three zstd --long ones (128 MB) at once beside the workers' buffers, while a
// restore leaves the machine its memory. The cap, for one member alone, is half the memory
// within 512 MB and 3 GB: xz's largest dictionary (1.5 GB) and zstd --long=31's 2 GB window
// fit on a machine of 4 GB or more.
std::uint64_t DefaultMemoryBudget(std::uint64_t memory) { return std::clamp(memory / 8, 256 * kMB, 512 * kMB); }

std::uint64_t DefaultMemoryCap(std::uint64_t budget, std::uint64_t memory) {
    return std::max(budget, std::clamp(memory / 2, 512 * kMB, 3 * kGB));
}

std::string MemoryText(std::uint64_t bytes) {
    if (bytes >= kGB) return Text("%.1f GB", static_cast<double>(bytes) / static_cast<double>(kGB));
    if (bytes >= kMB) return Text("%llu MB", static_cast<unsigned long long>((bytes + kMB - 1) / kMB));
    return Text("%llu KB", static_cast<unsigned long long>((bytes + 1023) / 1024));
}

}  // namespace dunzip_internal
