// SPDX-License-Identifier: MIT
// A large AES member's encrypted bytes read anywhere and by any thread, for the parallel
// inflate: counter mode decrypts each range from its own counter, on the thread that asked for
// it, while a thread of its own reads the bytes in order for the member's code. The archive is
// read more than once that way, so every read of a range is held to the first one by a check
// keyed from the member's cipher: the code covers the very bytes the decoder was given, also
// where the archive changes in between.
#pragma once

#include "crypt/WinZipAes.h"
#include "os/System.h"

#include <nettle/umac.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dunzip_internal {

class AesRanges {
public:
    // The member's encrypted data: size bytes at offset of archive. Starts the code's thread,
    // which feeds aes's code and stops early once stop is set.
    AesRanges(const File& archive, std::uint64_t offset, std::uint64_t size, WinZipAes& aes,
              const std::atomic<bool>& stop);
    ~AesRanges();
    AesRanges(const AesRanges&) = delete;
    AesRanges& operator=(const AesRanges&) = delete;

    // Decrypted bytes at of the data, any thread; false when they cannot be read or differ
    // from what an earlier read of them gave.
    bool Read(unsigned char* to, std::size_t size, std::uint64_t at);
    // Waits for the code's thread: true when it read every byte, each as the decoder was
    // given it. aes's code is then complete.
    bool Finish();

private:
    static constexpr std::size_t kRange = std::size_t{64} << 10;  // what one check covers
    bool ReadRange(std::size_t range, unsigned char* to);         // all of it, checked, still encrypted
    bool Held(std::size_t range, const unsigned char* data, std::size_t size);
    std::size_t RangeSize(std::size_t range) const;
    void Authenticate();

    const File& archive_;
    const std::uint64_t offset_, size_;
    WinZipAes& aes_;
    const std::atomic<bool>& stop_;
    umac64_ctx check_;  // keyed once; each check works on a copy
    std::mutex mutex_;
    std::vector<std::uint64_t> seen_;  // a range's check, once it was read
    std::vector<bool> known_;
    std::atomic<bool> closing_{false};
    std::unique_ptr<unsigned char[]> codeBuffer_;  // the code's thread's
    bool read_ = false;                            // the code's thread read everything
    std::thread thread_;                           // last: it starts at once
};

}  // namespace dunzip_internal
