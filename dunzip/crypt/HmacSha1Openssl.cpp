// SPDX-License-Identifier: MIT
#include "crypt/HmacSha1.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <new>
#include <stdexcept>

namespace dunzip_internal {

namespace {

// Fetched for each context, which holds its own reference: nothing stays behind in a module
// that is unloaded.
EVP_MAC_CTX* NewContext() {
    EVP_MAC* const mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (!mac) throw std::runtime_error("the system's cryptography library has no HMAC");
    EVP_MAC_CTX* const ctx = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    return ctx;
}

}  // namespace

// The library wipes the context's keys and hash state when it frees it.
struct HmacSha1::State {
    State() : ctx(NewContext()) { Check(); }
    explicit State(const EVP_MAC_CTX* from) : ctx(EVP_MAC_CTX_dup(from)) { Check(); }
    ~State() { EVP_MAC_CTX_free(ctx); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    void Check() const {
        if (!ctx) throw std::bad_alloc();
    }
    EVP_MAC_CTX* const ctx;
};

HmacSha1::HmacSha1() : state_(std::make_unique<State>()) {}
HmacSha1::~HmacSha1() = default;
HmacSha1::HmacSha1(const HmacSha1& other) : state_(std::make_unique<State>(other.state_->ctx)) {}
HmacSha1& HmacSha1::operator=(const HmacSha1& other) {
    if (this != &other) state_ = std::make_unique<State>(other.state_->ctx);
    return *this;
}
HmacSha1::HmacSha1(HmacSha1&& other) noexcept = default;
HmacSha1& HmacSha1::operator=(HmacSha1&& other) noexcept = default;

void HmacSha1::SetKey(const unsigned char* key, std::size_t size) {
    char digest[] = OSSL_DIGEST_NAME_SHA1;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!EVP_MAC_init(state_->ctx, key, size, params))
        throw std::runtime_error("the system's cryptography library refuses HMAC-SHA1");
}

void HmacSha1::Update(const unsigned char* data, std::size_t size) {
    // Only a context never keyed fails, which SetKey's throw rules out.
    (void)EVP_MAC_update(state_->ctx, data, size);
}

void HmacSha1::Digest(unsigned char digest[kDigestSize]) {
    std::size_t length = 0;
    if (!EVP_MAC_final(state_->ctx, digest, &length, kDigestSize) || length != kDigestSize)
        throw std::runtime_error("the system's cryptography library gave no HMAC-SHA1");
}

}  // namespace dunzip_internal
