// SPDX-License-Identifier: MIT
// PKWARE's traditional zip encryption: three 32-bit keys driven by the password and then by
// every plain byte. Weak, but what Info-ZIP, 7-Zip and bsdtar write by default, and no
// library carries it.
#pragma once

#include "crypt/Secret.h"

#include <cstddef>
#include <cstdint>

namespace dunzip_internal {

class ZipCrypto {
public:
    static constexpr std::size_t kHeaderSize = 12;

    ZipCrypto(const char* password, std::size_t length);

    // Decrypts the member's 12-byte header and answers its last byte, which the writer set
    // to a byte of the CRC or of the time so that a wrong password shows at once (in 255 of
    // 256 cases).
    unsigned char OpenHeader(const unsigned char header[kHeaderSize]);

    void Decrypt(unsigned char* data, std::size_t size);

private:
    struct Keys {
        std::uint32_t k0, k1, k2;
    };
    void Update(unsigned char plain);
    unsigned char Stream() const;

    WipedState<Keys> keys_;
};

}  // namespace dunzip_internal
