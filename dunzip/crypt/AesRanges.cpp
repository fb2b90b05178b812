// SPDX-License-Identifier: MIT
#include "crypt/AesRanges.h"

#include "crypt/Secret.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace dunzip_internal {

// Gives decrypted reads at any position of one AES member while a thread of its own feeds the same
// encrypted bytes, in order, to the authentication code. Both paths fetch through ReadRange, where
// Held compares a keyed tag of the range with the one its first reader left. Read then decrypts on
// the calling thread. Finish joins the code's thread and tells whether it got through every range.
AesRanges::AesRanges(const File& archive, std::uint64_t offset, std::uint64_t size, WinZipAes& aes,
                     const std::atomic<bool>& stop)
    : archive_(archive), offset_(offset), size_(size), aes_(aes), stop_(stop) {
    // Rounds up: 65,537 bytes make two ranges, and no bytes make none, which Authenticate counts
    // as read to the end.
    const auto ranges = static_cast<std::size_t>((size + kRange - 1) / kRange);
    seen_.resize(ranges);
    known_.resize(ranges);
    WipedBytes<WinZipAes::kCheckKeySize> key;
    aes.CheckKey(key.data);
    umac64_set_key(&check_, key.data);
    codeBuffer_.reset(new unsigned char[kRange]);
    thread_ = std::thread([this] { Authenticate(); });
}

AesRanges::~AesRanges() {
    closing_.store(true);
    // The thread looks at closing_ between ranges; it must be gone before check_ is wiped, as Held
    // copies it.
    if (thread_.joinable()) thread_.join();
    Wipe(&check_, sizeof check_);
}

std::size_t AesRanges::RangeSize(std::size_t range) const {
    // The last range may be short: of 100,000 bytes, range 1 holds 34,464. A range past the end
    // would wrap the subtraction.
    return static_cast<std::size_t>(std::min<std::uint64_t>(kRange, size_ - std::uint64_t{range} * kRange));
}

// UMAC's key is the member's secret, so bytes changed to match a check cannot be chosen.
bool AesRanges::Held(std::size_t range, const unsigned char* data, std::size_t size) {
    WipedState<umac64_ctx> check;
    check.state = check_;
    unsigned char nonce[8] = {};
    for (int i = 0; i < 8; ++i) nonce[i] = static_cast<unsigned char>(std::uint64_t{range} >> (8 * i));
    umac64_set_nonce(&check.state, sizeof nonce, nonce);
    umac64_update(&check.state, size, data);
    std::uint64_t tag = 0;
    umac64_digest(&check.state, sizeof tag, reinterpret_cast<std::uint8_t*>(&tag));
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!known_[range]) {
        known_[range] = true;
        seen_[range] = tag;
        return true;
    }
    return seen_[range] == tag;
}

bool AesRanges::ReadRange(std::size_t range, unsigned char* to) {
    const std::size_t n = RangeSize(range);
    return !archive_.ReadAt(to, n, offset_ + std::uint64_t{range} * kRange) && Held(range, to, n);
}

bool AesRanges::Read(unsigned char* to, std::size_t size, std::uint64_t at) {
    // Compared by subtraction, since at + size could wrap.
    if (at > size_ || size > size_ - at) return false;
    std::unique_ptr<unsigned char[]> edge;
    // 1,000 bytes at 65,000 take 536 from the end of range 0, then 464 from range 1.
    for (std::uint64_t done = 0; done < size;) {
        const std::uint64_t pos = at + done;
        const auto range = static_cast<std::size_t>(pos / kRange);
        const std::uint64_t start = std::uint64_t{range} * kRange;
        const std::size_t rangeSize = RangeSize(range);
        const auto skip = static_cast<std::size_t>(pos - start);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rangeSize - skip, size - done));
        unsigned char* const into = to + done;
        if (skip == 0 && n == rangeSize) {
            // A whole range is read where it goes.
            if (!ReadRange(range, into)) return false;
        } else {
            // A tag covers a whole range, so a part of one needs all of it read first.
            if (!edge) edge.reset(new unsigned char[kRange]);
            if (!ReadRange(range, edge.get())) return false;
            std::memcpy(into, edge.get() + skip, n);
        }
        aes_.DecryptAt(into, n, pos);
        done += n;
    }
    return true;
}

void AesRanges::Authenticate() {
    for (std::size_t range = 0; range < seen_.size(); ++range) {
        if (closing_.load() || stop_.load()) return;
        if (!ReadRange(range, codeBuffer_.get())) return;
        aes_.Authenticate(codeBuffer_.get(), RangeSize(range));
    }
    read_ = true;
}

bool AesRanges::Finish() {
    // read_ is not atomic: the join makes the thread's write visible here.
    if (thread_.joinable()) thread_.join();
    return read_;
}

}  // namespace dunzip_internal
