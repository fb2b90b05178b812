// SPDX-License-Identifier: MIT
// WinZip's AES encryption (method 99): a key, an authentication key and a 2-byte password
// check drawn from the password and the member's salt by PBKDF2-HMAC-SHA1, AES in counter
// mode over the packed bytes, and HMAC-SHA1 over the encrypted bytes, cut to 10 bytes, after
// them. The primitives are the libraries'; only the counter's little-endian order is WinZip's
// own.
#pragma once

#include "crypt/HmacSha1.h"
#include "crypt/Secret.h"

#include <nettle/aes.h>

#include <cstddef>
#include <cstdint>

namespace dunzip_internal {

class WinZipAes {
public:
    static constexpr std::size_t kCheckSize = 2, kCodeSize = 10, kMaxSaltSize = 16;
    // What PBKDF2 draws from the password and the salt: the cipher's key, the authentication
    // key and the password check, room for the largest strength.
    using Keys = WipedBytes<2 * 32 + kCheckSize>;
    // strength 1, 2, 3: AES-128, -192, -256; 0 for another.
    static std::size_t SaltSize(unsigned strength);
    // The 1,000 rounds of PBKDF2 that cost a member milliseconds: kept apart so they can run
    // ahead, on another thread.
    static void Derive(unsigned strength, const char* password, std::size_t length, const unsigned char* salt,
                       Keys& keys);

    WinZipAes(unsigned strength, const Keys& keys, const unsigned char check[kCheckSize]);

    // Whether the password gave the member's password check.
    bool Opens() const { return opens_; }

    // The next encrypted bytes of the member, for its code; any thread, in order.
    void Authenticate(const unsigned char* data, std::size_t size);
    // Decrypts the next bytes of the member.
    void Decrypt(unsigned char* data, std::size_t size);
    // Decrypts bytes that lie offset bytes into the member's encrypted data, apart from the
    // order above: counter mode needs nothing of the bytes before, so any thread may, for any
    // range, at once.
    void DecryptAt(unsigned char* data, std::size_t size, std::uint64_t offset) const;
    // A key of the member's own for checks that are not the format's, drawn from its cipher
    // on a block no counter of it takes, so no key stream of the member shows it.
    static constexpr std::size_t kCheckKeySize = 16;
    void CheckKey(unsigned char key[kCheckKeySize]) const;

    // Whether the bytes decrypted, all of the member's, carry this authentication code.
    bool CodeMatches(const unsigned char code[kCodeSize]);

private:
    union Cipher {
        aes128_ctx aes128;
        aes192_ctx aes192;
        aes256_ctx aes256;
    };
    static constexpr std::size_t kBlocks = 64;  // counter blocks encrypted per call

    void Refill();
    // count blocks of key stream, the first for counter first.
    void Stream(unsigned char* blocks, std::size_t count, std::uint64_t first) const;
    void Encrypt(unsigned char* blocks, std::size_t size) const;

    unsigned strength_;
    bool opens_ = false;
    WipedState<Cipher> cipher_;
    HmacSha1 mac_;
    std::uint64_t counter_ = 0;  // the last block's; WinZip's counter starts at 1
    WipedBytes<kBlocks * AES_BLOCK_SIZE> stream_;
    std::size_t used_ = kBlocks * AES_BLOCK_SIZE;  // bytes of stream_ spent
};

}  // namespace dunzip_internal
