// SPDX-License-Identifier: MIT
#include "crypt/WinZipAes.h"

#include <nettle/memxor.h>
#include <nettle/pbkdf2.h>

#include <algorithm>
#include <bit>
#include <cstring>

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
    mac_.SetKey(derived + keySize, keySize);
}

void WinZipAes::Encrypt(unsigned char* blocks, std::size_t size) const {
    switch (strength_) {
        case 1: aes128_encrypt(&cipher_.state.aes128, size, blocks, blocks); break;
        case 2: aes192_encrypt(&cipher_.state.aes192, size, blocks, blocks); break;
        default: aes256_encrypt(&cipher_.state.aes256, size, blocks, blocks); break;
    }
}

// The counter as a 128-bit little-endian number.
void WinZipAes::Stream(unsigned char* blocks, std::size_t count, std::uint64_t first) const {
    for (std::size_t b = 0; b < count; ++b) {
        const std::uint64_t counter = first + b;
        unsigned char* block = blocks + b * AES_BLOCK_SIZE;
        std::memset(block + 8, 0, AES_BLOCK_SIZE - 8);
        // A byte at a time costs as much as the cipher's own work on the block.
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(block, &counter, 8);
        else
            for (int i = 0; i < 8; ++i) block[i] = static_cast<unsigned char>(counter >> (8 * i));
    }
    Encrypt(blocks, count * AES_BLOCK_SIZE);
}

void WinZipAes::Refill() {
    Stream(stream_.data, kBlocks, counter_ + 1);
    counter_ += kBlocks;
    used_ = 0;
}

void WinZipAes::DecryptAt(unsigned char* data, std::size_t size, std::uint64_t offset) const {
    WipedBytes<kBlocks * AES_BLOCK_SIZE> stream;
    std::uint64_t block = offset / AES_BLOCK_SIZE;
    auto skip = static_cast<std::size_t>(offset % AES_BLOCK_SIZE);
    while (size > 0) {
        const std::size_t blocks = std::min<std::size_t>(kBlocks, (skip + size + AES_BLOCK_SIZE - 1) / AES_BLOCK_SIZE);
        Stream(stream.data, blocks, block + 1);
        const std::size_t n = std::min(size, blocks * AES_BLOCK_SIZE - skip);
        memxor(data, stream.data + skip, n);
        data += n;
        size -= n;
        block += blocks;
        skip = 0;
    }
}

// A member's counters stop far below 2^64, so a block whose high half is set is never one.
void WinZipAes::CheckKey(unsigned char key[kCheckKeySize]) const {
    static_assert(kCheckKeySize == AES_BLOCK_SIZE);
    std::fill(key, key + kCheckKeySize, 0xff);
    Encrypt(key, kCheckKeySize);
}

void WinZipAes::Authenticate(const unsigned char* data, std::size_t size) { mac_.Update(data, size); }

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
    WipedBytes<HmacSha1::kDigestSize> digest;
    mac_.Digest(digest.data);
    unsigned char differ = 0;
    for (std::size_t i = 0; i < kCodeSize; ++i) differ |= static_cast<unsigned char>(digest.data[i] ^ code[i]);
    return differ == 0;
}

}  // namespace dunzip_internal
