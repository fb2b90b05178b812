// SPDX-License-Identifier: MIT
// WinZip's AES encryption (method 99): a key, an authentication key and a 2-byte password
// check drawn from the password and the member's salt by PBKDF2-HMAC-SHA1, AES in counter
// mode over the packed bytes, and HMAC-SHA1 over the encrypted bytes, cut to 10 bytes, after
// them. The primitives are Nettle's; only the counter's little-endian order is WinZip's own.
#pragma once

#include "crypt/Secret.h"

#include <nettle/aes.h>
#include <nettle/hmac.h>

#include <cstddef>
#include <cstdint>

namespace dunzip_internal {

class WinZipAes {
public:
    static constexpr std::size_t kCheckSize = 2, kCodeSize = 10;
    // strength 1, 2, 3: AES-128, -192, -256; 0 for another.
    static std::size_t SaltSize(unsigned strength);

    WinZipAes(unsigned strength, const char* password, std::size_t length, const unsigned char* salt,
              const unsigned char check[kCheckSize]);

    // Whether the password gave the member's password check.
    bool Opens() const { return opens_; }

    // Authenticates, then decrypts, the next bytes of the member.
    void Decrypt(unsigned char* data, std::size_t size);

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

    unsigned strength_;
    bool opens_ = false;
    WipedState<Cipher> cipher_;
    WipedState<hmac_sha1_ctx> mac_;
    std::uint64_t counter_ = 0;  // the last block's; WinZip's counter starts at 1
    WipedBytes<kBlocks * AES_BLOCK_SIZE> stream_;
    std::size_t used_ = kBlocks * AES_BLOCK_SIZE;  // bytes of stream_ spent
};

}  // namespace dunzip_internal
