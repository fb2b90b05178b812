// SPDX-License-Identifier: MIT
#include "crypt/KeyRing.h"

#include <cstring>
#include <system_error>

namespace dunzip_internal {

// Hands out the keys of AES members and keeps them in slots, so that a derivation can be shared. A
// slot goes from none to deriving to ready under mutex_; whoever marks it deriving works with the
// lock released, while KeysOf calls for the same slot wait on derived_. The threads of DeriveAhead
// take members in turn through next_, and KeysOf fills the slots they have not reached.
KeyRing::KeyRing(const File& archive, const Plan& plan, const char* password)
    : archive_(archive), plan_(plan), password_(password), length_(password ? std::strlen(password) : 0) {
    if (!password) return;
    // Entries with the same data offset and strength share one slot. slots_ does not grow after
    // this, so references into it stay valid without the lock.
    for (const PlannedMember& m : plan.members)
        if (m.encrypted && WinZipAes::SaltSize(m.aesStrength) != 0 && slotAt_.emplace(SlotKey(m), slots_.size()).second)
            slots_.emplace_back();
}

KeyRing::~KeyRing() {
    closing_.store(true);
    // A thread sees closing_ only between members, so this waits for a derivation under way.
    for (auto& t : threads_) t.join();
}

void KeyRing::Derive(const PlannedMember& m, const unsigned char* salt, WinZipAes::Keys& keys) const {
    WinZipAes::Derive(m.aesStrength, password_, length_, salt, keys);
}

void KeyRing::DeriveAhead(const std::vector<std::size_t>& order, unsigned threads) {
    if (slots_.empty() || !threads_.empty()) return;
    // Set before the first thread starts, since Ahead reads it without a lock.
    order_ = order;
    for (unsigned i = 0; i < threads && i < slots_.size(); ++i) {
        try {
            threads_.emplace_back(&KeyRing::Ahead, this);
        } catch (const std::system_error&) {
            break;  // the workers derive what is left themselves
        }
    }
}

void KeyRing::KeysOf(const PlannedMember& m, const unsigned char* salt, WinZipAes::Keys& keys) {
    const std::size_t saltSize = WinZipAes::SaltSize(m.aesStrength);
    const auto at = slotAt_.find(SlotKey(m));
    if (at == slotAt_.end()) return Derive(m, salt, keys);
    Slot& slot = slots_[at->second];
    std::unique_lock<std::mutex> lock(mutex_);
    // A thread ahead that could not read the salt sets the slot back to none, and the waiter then
    // derives the keys itself.
    derived_.wait(lock, [&] { return slot.state != State::deriving; });
    if (slot.state == State::ready) {
        // The archive may have changed since a thread ahead read the salt.
        if (std::memcmp(slot.salt.data, salt, saltSize) == 0) {
            keys = slot.keys;
            return;
        }
        // Keys from another salt are no use to this caller, which derives its own and leaves the
        // slot as it is.
        lock.unlock();
        return Derive(m, salt, keys);
    }
    slot.state = State::deriving;
    lock.unlock();
    Derive(m, salt, keys);
    lock.lock();
    std::memcpy(slot.salt.data, salt, saltSize);
    slot.keys = keys;
    slot.state = State::ready;
    lock.unlock();
    derived_.notify_all();
}

// A member whose salt cannot be read is left to its worker, which says why.
void KeyRing::Ahead() {
    WipedBytes<WinZipAes::kMaxSaltSize> salt;
    WinZipAes::Keys keys;
    while (!closing_.load()) {
        const std::size_t i = next_.fetch_add(1);
        if (i >= order_.size()) return;
        const PlannedMember& m = plan_.members[order_[i]];
        const auto at = slotAt_.find(SlotKey(m));
        if (!m.encrypted || at == slotAt_.end()) continue;
        Slot& slot = slots_[at->second];
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // A worker, or another entry with the same slot, got here first.
            if (slot.state != State::none) continue;
            slot.state = State::deriving;
        }
        const std::size_t saltSize = WinZipAes::SaltSize(m.aesStrength);
        // ReadAt returns an error, so a false result means the salt was read.
        const bool read = m.packedSize >= saltSize && !archive_.ReadAt(salt.data, saltSize, m.dataOffset);
        if (read) Derive(m, salt.data, keys);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (read) {
                slot.salt = salt;
                slot.keys = keys;
            }
            slot.state = read ? State::ready : State::none;
        }
        derived_.notify_all();
    }
}

}  // namespace dunzip_internal
