// SPDX-License-Identifier: MIT
#pragma once
// A password's line, read one byte at a time so that nothing past its end is taken from a
// shared standard input, into a buffer wiped whatever way the read ends. Each system gives
// only its byte read.

#include <cstddef>

#include "platform/Secret.h"

namespace vok {

enum class ByteRead { byte, end, failed };

class SecretLine {
public:
    SecretLine() = default;
    ~SecretLine() { WipeMemory(bytes_, sizeof bytes_); }
    SecretLine(const SecretLine&) = delete;
    SecretLine& operator=(const SecretLine&) = delete;

    // readByte(char&) gives a byte, the input's end or a failure; false on a failure. A line
    // longer than a Secret holds is cut there.
    template <class ReadByte>
    bool Read(ReadByte readByte) {
        for (char c = 0;;) {
            const ByteRead got = readByte(c);
            if (got == ByteRead::failed) return false;
            if (got == ByteRead::end || c == '\n') break;
            if (size_ < sizeof bytes_) bytes_[size_++] = c;
        }
        if (size_ > 0 && bytes_[size_ - 1] == '\r') --size_;  // a file written on Windows
        return true;
    }
    void GiveTo(Secret& out) const { out.Assign(bytes_, size_); }

private:
    char bytes_[Secret::kMax];
    std::size_t size_ = 0;
};

}  // namespace vok
