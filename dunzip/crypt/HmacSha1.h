// SPDX-License-Identifier: MIT
// HMAC-SHA1 over an AES member's encrypted bytes, the largest share of what decrypting costs.
// One file a library, chosen by CMake: OpenSSL's libcrypto where the system has it (its SHA-1
// uses AVX2 and runs at twice Nettle's speed on processors without SHA instructions), Nettle's
// elsewhere (the Windows build carries no libcrypto).
#pragma once

#include <cstddef>
#include <memory>

namespace dunzip_internal {

class HmacSha1 {
public:
    static constexpr std::size_t kDigestSize = 20;

    HmacSha1();
    ~HmacSha1();
    HmacSha1(const HmacSha1& other);
    HmacSha1& operator=(const HmacSha1& other);
    HmacSha1(HmacSha1&& other) noexcept;
    HmacSha1& operator=(HmacSha1&& other) noexcept;

    // Throws std::bad_alloc where the library cannot make its state.
    void SetKey(const unsigned char* key, std::size_t size);
    void Update(const unsigned char* data, std::size_t size);
    void Digest(unsigned char digest[kDigestSize]);

private:
    struct State;  // the library's; wiped when it goes
    std::unique_ptr<State> state_;
};

}  // namespace dunzip_internal
