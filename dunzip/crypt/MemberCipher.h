// SPDX-License-Identifier: MIT
// An encrypted member's packed bytes, on their way from the archive to its decoder: its
// header opened with the password, the bytes decrypted as they are read, and for AES the
// authentication code checked once all were.
#pragma once

#include "crypt/AesRanges.h"
#include "crypt/KeyRing.h"
#include "crypt/WinZipAes.h"
#include "crypt/ZipCrypto.h"
#include "extract/Rules.h"
#include "os/System.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

namespace dunzip_internal {

// What encryption adds to a member's packed size; 0 when it is not encrypted in a way
// that can be read.
std::uint64_t CipherOverhead(const Entry& entry);

// Refuses, naming it, a member encrypted in a way that cannot be read at all.
void CheckCipher(const Entry& entry);

class MemberCipher {
public:
    // Reads m's encryption header from the archive, its AES keys from keys. Throws Failure: a
    // wrong password when keys' password does not open it, damaged when it cannot be read.
    MemberCipher(const File& archive, const PlannedMember& m, KeyRing& keys);
    ~MemberCipher();
    MemberCipher(const MemberCipher&) = delete;
    MemberCipher& operator=(const MemberCipher&) = delete;

    // The member as its decoder sees it: the bytes inside the encryption, the method within.
    const PlannedMember& Inner() const { return inner_; }
    // AE-2 members state no CRC: their authentication code stands for it.
    bool CrcStated() const { return crcStated_; }

    // From now on an AES member's code is taken on a thread of its own, beside its decoding:
    // HMAC-SHA1 is slower here than AES and inflating together. For a member read in pieces.
    void AuthenticateAside();
    // An AES member's bytes for readers anywhere, its code taken aside meanwhile: once made,
    // the member is read only through it, and Finish checks the code once its Finish is done.
    // Null for traditional encryption, whose keys follow the plain bytes in order.
    std::unique_ptr<AesRanges> InRanges(const File& archive, const std::atomic<bool>& stop);
    // The next bytes of Inner(), in order.
    void Decrypt(unsigned char* data, std::size_t size);
    // Decrypts the first bytes of Inner() without moving on: what a decoder's headers ask.
    void Peek(unsigned char* data, std::size_t size) const;
    // Authenticates what the decoder left unread and checks the code. Throws Failure
    // (damaged) naming the member.
    void Finish(const File& archive);

private:
    std::variant<ZipCrypto, WinZipAes> cipher_;
    PlannedMember inner_;
    bool crcStated_ = true;
    std::uint64_t done_ = 0;  // bytes of Inner() decrypted
    struct Aside;
    std::unique_ptr<Aside> aside_;  // last: its thread uses cipher_
};

}  // namespace dunzip_internal
