// SPDX-License-Identifier: MIT
#include "crypt/ZipCrypto.h"

#include <array>

namespace dunzip_internal {

namespace {

// The zip CRC's byte step, which the keys' update is built on.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kCrc = MakeCrcTable();

constexpr std::uint32_t CrcStep(std::uint32_t crc, unsigned char b) { return kCrc[(crc ^ b) & 0xff] ^ (crc >> 8); }

}  // namespace

ZipCrypto::ZipCrypto(const char* password, std::size_t length) {
    keys_.state = {0x12345678u, 0x23456789u, 0x34567890u};
    for (std::size_t i = 0; i < length; ++i) Update(static_cast<unsigned char>(password[i]));
}

void ZipCrypto::Update(unsigned char plain) {
    Keys& k = keys_.state;
    k.k0 = CrcStep(k.k0, plain);
    k.k1 = (k.k1 + (k.k0 & 0xff)) * 134775813u + 1;
    k.k2 = CrcStep(k.k2, static_cast<unsigned char>(k.k1 >> 24));
}

unsigned char ZipCrypto::Stream() const {
    const std::uint32_t t = (keys_.state.k2 | 2) & 0xffff;
    return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
}

unsigned char ZipCrypto::OpenHeader(const unsigned char header[kHeaderSize]) {
    WipedBytes<kHeaderSize> plain;
    for (std::size_t i = 0; i < kHeaderSize; ++i) {
        plain.data[i] = header[i] ^ Stream();
        Update(plain.data[i]);
    }
    return plain.data[kHeaderSize - 1];
}

void ZipCrypto::Decrypt(unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        data[i] ^= Stream();
        Update(data[i]);
    }
}

}  // namespace dunzip_internal
