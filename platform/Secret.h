// SPDX-License-Identifier: MIT
#pragma once
// A password in memory. Its bytes live in one buffer that never moves or grows behind its
// back and is wiped when it is cleared or goes, so no copy is left in freed memory.

#include <cstddef>
#include <cstring>
#include <memory>

namespace vok {

// Zeroes memory in a way the compiler may not drop as a store that is never read again.
void WipeMemory(void* data, std::size_t size);

class Secret {
public:
    // Longer passwords are cut: no one types more, and a file's first line is read up to it.
    static constexpr std::size_t kMax = 1024;

    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { Clear(); }

    // Takes at most kMax bytes of text; the caller wipes its own copy.
    void Assign(const char* text, std::size_t size) {
        Clear();
        if (!bytes_) bytes_ = std::make_unique<char[]>(kMax + 1);
        size_ = size < kMax ? size : kMax;
        std::memcpy(bytes_.get(), text, size_);
        bytes_[size_] = '\0';
        given_ = true;
    }
    void Clear() {
        if (bytes_) WipeMemory(bytes_.get(), kMax + 1);
        size_ = 0;
        given_ = false;
    }

    // An empty password is one too: zip takes it.
    bool Given() const { return given_; }
    const char* CStr() const { return given_ ? bytes_.get() : nullptr; }
    std::size_t Size() const { return size_; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    bool given_ = false;
};

}  // namespace vok
