// SPDX-License-Identifier: MIT
// The code over an AES member's data comes from whichever library the build chose; both must
// give RFC 2202's codes, however the data is cut, and a copy must go on from where it was made.
#include "crypt/HmacSha1.h"

#include <gtest/gtest.h>

#include <string>

namespace dunzip_internal {
namespace {

struct Vector {
    std::string key, data, code;  // the code in hex
};

// RFC 2202, section 3: a short key, a key shorter than the data, and a key longer than
// SHA-1's block, which HMAC hashes first.
const Vector kVectors[] = {
    {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
};

std::string Hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string CodeOf(HmacSha1& mac) {
    unsigned char digest[HmacSha1::kDigestSize];
    mac.Digest(digest);
    return Hex(digest, sizeof digest);
}

TEST(HmacSha1, GivesTheRfcCodesWhateverTheDataIsCutInto) {
    for (const Vector& v : kVectors) {
        for (std::size_t cut = 0; cut <= v.data.size(); cut += 7) {
            HmacSha1 mac;
            mac.SetKey(Bytes(v.key), v.key.size());
            mac.Update(Bytes(v.data), cut);
            mac.Update(Bytes(v.data) + cut, v.data.size() - cut);
            EXPECT_EQ(CodeOf(mac), v.code) << v.data << " cut at " << cut;
        }
    }
}

TEST(HmacSha1, ACopyGoesOnFromWhereItWasMadeAndLeavesTheOriginalAlone) {
    const Vector& v = kVectors[1];
    HmacSha1 mac;
    mac.SetKey(Bytes(v.key), v.key.size());
    mac.Update(Bytes(v.data), 10);
    HmacSha1 copy(mac);
    copy.Update(Bytes(v.data) + 10, v.data.size() - 10);
    EXPECT_EQ(CodeOf(copy), v.code);
    HmacSha1 assigned;
    assigned = mac;
    mac.Update(Bytes("elsewhere"), 9);  // the original's own way, which the copies do not see
    assigned.Update(Bytes(v.data) + 10, v.data.size() - 10);
    EXPECT_EQ(CodeOf(assigned), v.code);
    EXPECT_NE(CodeOf(mac), v.code);
}

}  // namespace
}  // namespace dunzip_internal
