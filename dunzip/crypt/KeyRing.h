// SPDX-License-Identifier: MIT
// A run's password: the member it is proven on, and the AES members' keys, derived ahead of
// the workers on the cores they leave idle, since PBKDF2's 1,000 rounds cost a member more
// than decoding most members does. The keys are wiped when the run ends.
#pragma once

#include "crypt/WinZipAes.h"
#include "extract/Rules.h"
#include "os/System.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace dunzip_internal {

class KeyRing {
public:
    // password: the caller's, never copied; null when none was given.
    KeyRing(const File& archive, const Plan& plan, const char* password);
    ~KeyRing();
    KeyRing(const KeyRing&) = delete;
    KeyRing& operator=(const KeyRing&) = delete;

    const char* Password() const { return password_; }

    // Starts threads that derive the keys of the members in order (plan indices) that no one
    // has asked for yet. Once at most.
    void DeriveAhead(const std::vector<std::size_t>& order, unsigned threads);

    // The keys of m, whose header holds salt: derived here unless they are ready or under way
    // on another thread.
    void KeysOf(const PlannedMember& m, const unsigned char* salt, WinZipAes::Keys& keys);

    // The traditional member whose header's check byte let the password in: its CRC, checked
    // by the run, tells whether the password is right, so a failure of it is the password's.
    void ProveOn(const PlannedMember& m) { probe_ = m.dataOffset; }
    bool Proves(const PlannedMember& m) const { return probe_ && *probe_ == m.dataOffset; }

private:
    enum class State : unsigned char { none, deriving, ready };
    struct Slot {
        State state = State::none;
        WipedBytes<WinZipAes::kMaxSaltSize> salt;  // what the keys were derived from
        WinZipAes::Keys keys;
    };
    // Members apart by where their data starts and by their strength, whatever their names.
    static std::uint64_t SlotKey(const PlannedMember& m) { return m.dataOffset << 2 | m.aesStrength; }
    void Derive(const PlannedMember& m, const unsigned char* salt, WinZipAes::Keys& keys) const;
    void Ahead();

    const File& archive_;
    const Plan& plan_;
    const char* const password_;
    const std::size_t length_;
    std::optional<std::uint64_t> probe_;
    std::unordered_map<std::uint64_t, std::size_t> slotAt_;  // by SlotKey
    std::vector<Slot> slots_;
    std::vector<std::size_t> order_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> closing_{false};
    std::mutex mutex_;
    std::condition_variable derived_;
    std::vector<std::thread> threads_;
};

}  // namespace dunzip_internal
