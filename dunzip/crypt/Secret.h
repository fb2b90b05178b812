// SPDX-License-Identifier: MIT
// A password or a key in memory: wiped when it goes, so a later dump of the process or a
// reused page does not hold it.
#pragma once

#include <cstddef>
#include <cstring>

#include "os/System.h"

namespace dunzip_internal {

inline void Wipe(void* data, std::size_t size) { WipeMemory(data, size); }

// A fixed array that is wiped when it goes.
template <std::size_t N>
struct WipedBytes {
    unsigned char data[N] = {};
    WipedBytes() = default;
    WipedBytes(const WipedBytes& other) { std::memcpy(data, other.data, N); }
    WipedBytes& operator=(const WipedBytes& other) {
        if (this != &other) std::memcpy(data, other.data, N);
        return *this;
    }
    ~WipedBytes() { Wipe(data, N); }
};

// Keeps a cipher's state wiped whatever way its owner goes; copies are wiped as well.
template <class State>
struct WipedState {
    State state{};
    WipedState() = default;
    WipedState(const WipedState& other) : state(other.state) {}
    WipedState& operator=(const WipedState& other) {
        state = other.state;
        return *this;
    }
    ~WipedState() { Wipe(&state, sizeof state); }
};

}  // namespace dunzip_internal
