// SPDX-License-Identifier: MIT
#include "crypt/WinZipAes.h"

#include <nettle/memxor.h>
#include <nettle/pbkdf2.h>

#include <algorithm>

namespace dunzip_internal {

namespace {

constexpr unsigned kRounds = 1000;

std::size_t KeySize(unsigned strength) { return strength >= 1 && strength <= 3 ? 8 + 8 * strength : 0; }

}  // namespace

std::size_t WinZipAes::SaltSize(unsigned strength) { return KeySize(strength) / 2; }

void WinZipAes::Derive(unsigned strength, const char* password, std::size_t length, const unsigned char* salt,
                       Keys& keys) {
    const std::size_t keySize = KeySize(strength);
    if (keySize == 0) return;
    pbkdf2_hmac_sha1(length, reinterpret_cast<const std::uint8_t*>(password), kRounds, SaltSize(strength), salt,
                     2 * keySize + kCheckSize, keys.data);
}

WinZipAes::WinZipAes(unsigned strength, const Keys& keys, const unsigned char check[kCheckSize]) : strength_(strength) {
    const std::size_t keySize = KeySize(strength);
    if (keySize == 0) return;
    const unsigned char* derived = keys.data;
    opens_ = derived[2 * keySize] == check[0] && derived[2 * keySize + 1] == check[1];
    if (!opens_) return;
    switch (strength) {
        case 1: aes128_set_encrypt_key(&cipher_.state.aes128, derived); break;
        case 2: aes192_set_encrypt_key(&cipher_.state.aes192, derived); break;
        default: aes256_set_encrypt_key(&cipher_.state.aes256, derived); break;
    }
    hmac_sha1_set_key(&mac_.state, keySize, derived + keySize);
}

// The next blocks of key stream: the counter as a 128-bit little-endian number.
void WinZipAes::Refill() {
    unsigned char* blocks = stream_.data;
    for (std::size_t b = 0; b < kBlocks; ++b) {
        ++counter_;
        unsigned char* block = blocks + b * AES_BLOCK_SIZE;
        std::fill(block, block + AES_BLOCK_SIZE, 0);
        for (int i = 0; i < 8; ++i) block[i] = static_cast<unsigned char>(counter_ >> (8 * i));
    }
    const std::size_t size = sizeof stream_.data;
    switch (strength_) {
        case 1: aes128_encrypt(&cipher_.state.aes128, size, blocks, blocks); break;
        case 2: aes192_encrypt(&cipher_.state.aes192, size, blocks, blocks); break;
        default: aes256_encrypt(&cipher_.state.aes256, size, blocks, blocks); break;
    }
    used_ = 0;
}

void WinZipAes::Authenticate(const unsigned char* data, std::size_t size) { hmac_sha1_update(&mac_.state, size, data); }

void WinZipAes::Decrypt(unsigned char* data, std::size_t size) {
    while (size > 0) {
        if (used_ == sizeof stream_.data) Refill();
        const std::size_t n = std::min(size, sizeof stream_.data - used_);
        memxor(data, stream_.data + used_, n);
        used_ += n;
        data += n;
        size -= n;
    }
}

bool WinZipAes::CodeMatches(const unsigned char code[kCodeSize]) {
    WipedBytes<SHA1_DIGEST_SIZE> digest;
    hmac_sha1_digest(&mac_.state, SHA1_DIGEST_SIZE, digest.data);
    unsigned char differ = 0;
    for (std::size_t i = 0; i < kCodeSize; ++i) differ |= static_cast<unsigned char>(digest.data[i] ^ code[i]);
    return differ == 0;
}

}  // namespace dunzip_internal
