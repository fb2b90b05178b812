// SPDX-License-Identifier: MIT
#include "crypt/HmacSha1.h"

#include "crypt/Secret.h"

#include <nettle/hmac.h>

namespace dunzip_internal {

// Keeps Nettle's HMAC-SHA1 context on the heap behind HmacSha1, so a copy carries on from the same
// point on its own, while a moved-from object holds no state and can only be assigned to or
// destroyed.
struct HmacSha1::State {
    WipedState<hmac_sha1_ctx> mac;
};

HmacSha1::HmacSha1() : state_(std::make_unique<State>()) {}
HmacSha1::~HmacSha1() = default;
HmacSha1::HmacSha1(const HmacSha1& other) : state_(std::make_unique<State>(*other.state_)) {}
HmacSha1& HmacSha1::operator=(const HmacSha1& other) {
    // The new state is made before the old one goes, so a failed allocation leaves this object as
    // it was.
    if (this != &other) state_ = std::make_unique<State>(*other.state_);
    return *this;
}
HmacSha1::HmacSha1(HmacSha1&& other) noexcept = default;
HmacSha1& HmacSha1::operator=(HmacSha1&& other) noexcept = default;

void HmacSha1::SetKey(const unsigned char* key, std::size_t size) { hmac_sha1_set_key(&state_->mac.state, size, key); }

void HmacSha1::Update(const unsigned char* data, std::size_t size) { hmac_sha1_update(&state_->mac.state, size, data); }

// Nettle also resets the context here, ready for another message under the same key.
void HmacSha1::Digest(unsigned char digest[kDigestSize]) { hmac_sha1_digest(&state_->mac.state, kDigestSize, digest); }

}  // namespace dunzip_internal
