// SPDX-License-Identifier: MIT
#include "crypt/MemberCipher.h"

#include "Failure.h"
#include "extract/ChunkWriter.h"

#include <algorithm>
#include <cstring>

namespace dunzip_internal {

namespace {

// Opens an encrypted member with the run's password and turns its packed bytes into what the
// decoder reads. Open picks the traditional or the AES cipher and refuses a wrong password before
// any data is decrypted. Decrypt then takes the bytes in order, hashing AES data while it is still
// encrypted, either on the spot or through Aside's thread. InRanges hands that work to AesRanges
// instead. Finish hashes what the decoder left and compares the stored code, so it comes last.
constexpr std::uint16_t kFlagDescriptor = 0x0008, kFlagStrong = 0x0040;
constexpr std::uint16_t kMethodAes = 99;

Failure Damaged(const Entry& m, const char* why) {
    return Failure(Status::damaged, Text("the member %s is damaged (%s)", Shown(m.stored).c_str(), why));
}

Failure WrongPassword(const Entry& m) {
    return Failure(Status::wrongPassword, Text("the password does not open the member %s", Shown(m.stored).c_str()));
}

bool Aes(const Entry& e) { return e.aesStrength != 0; }

std::variant<ZipCrypto, WinZipAes> Open(const File& archive, const PlannedMember& m, KeyRing& keys) {
    // This also keeps the constructor's packedSize - CipherOverhead(m) from wrapping below zero.
    if (CipherOverhead(m) > m.packedSize) throw Damaged(m, "it is shorter than its encryption header");
    if (Aes(m)) {
        const std::size_t salt = WinZipAes::SaltSize(m.aesStrength);
        WipedBytes<16 + WinZipAes::kCheckSize> header;
        // The salt comes first and the password check right behind it, so one read fetches both.
        if (archive.ReadAt(header.data, salt + WinZipAes::kCheckSize, m.dataOffset))
            throw Damaged(m, "the archive cannot be read");
        WinZipAes::Keys derived;
        keys.KeysOf(m, header.data, derived);
        WinZipAes aes(m.aesStrength, derived, header.data + salt);
        if (!aes.Opens()) throw WrongPassword(m);
        return aes;
    }
    unsigned char header[ZipCrypto::kHeaderSize];
    if (archive.ReadAt(header, sizeof header, m.dataOffset)) throw Damaged(m, "the archive cannot be read");
    // The password must not be null here; CheckPassword throws for an encrypted member without
    // one.
    ZipCrypto zip(keys.Password(), std::strlen(keys.Password()));
    // A writer that streams knows no CRC yet and checks against the time instead.
    const unsigned char check = (m.flags & kFlagDescriptor) ? static_cast<unsigned char>(m.dosTime >> 8)
                                                            : static_cast<unsigned char>(m.crc >> 24);
    if (zip.OpenHeader(header) != check) throw WrongPassword(m);
    return zip;
}

}  // namespace

std::uint64_t CipherOverhead(const Entry& e) {
    if (!e.encrypted) return 0;
    if (Aes(e)) return WinZipAes::SaltSize(e.aesStrength) + WinZipAes::kCheckSize + WinZipAes::kCodeSize;
    return ZipCrypto::kHeaderSize;
}

void CheckCipher(const Entry& e) {
    if (!e.encrypted) return;
    if (e.flags & kFlagStrong)
        throw Failure(Status::unsupported, Text("the member %s uses PKWARE's strong encryption, which cannot be read",
                                                Shown(e.stored).c_str()));
    // A salt size of 0 marks a strength that WinZipAes does not know, for which no header could be
    // laid out.
    if (e.method == kMethodAes || (Aes(e) && WinZipAes::SaltSize(e.aesStrength) == 0))
        throw Failure(Status::unsupported, Text("the member %s uses AES encryption without a readable description",
                                                Shown(e.stored).c_str()));
}

// The encrypted bytes, copied before they are decrypted in place, go to the code's thread in
// two buffers by turns.
struct MemberCipher::Aside {
    static constexpr std::size_t kPiece = std::size_t{256} << 10;
    explicit Aside(WinZipAes& aes)
        : mac(
              [&aes](const unsigned char* data, std::size_t n) {
                  // Hashing reports no error, which is why the results of mac's calls are ignored.
                  aes.Authenticate(data, n);
                  return std::error_code{};
              },
              pieces) {}
    // Waits while the code's thread still reads both buffers.
    unsigned char* Next() {
        (void)mac.WaitFree(slot);
        return pieces[slot];
    }
    void Hand(std::size_t n) {
        mac.Hand(slot, n);
        // Switches between 0 and 1, so Next waits for the buffer handed over longest ago.
        slot ^= 1;
    }
    // With both buffers free the code's state is at rest until the next Hand, so Peek may copy the
    // cipher.
    void WaitIdle() {
        (void)mac.WaitFree(0);
        (void)mac.WaitFree(1);
    }

    // Members are set up in the order they stand: pieces points into bytes, and mac is given
    // pieces.
    std::unique_ptr<unsigned char[]> bytes{new unsigned char[2 * kPiece]};
    unsigned char* const pieces[2] = {bytes.get(), bytes.get() + kPiece};
    int slot = 0;
    ChunkWriter mac;  // last: its thread starts at once
};

// Defined here because unique_ptr needs the whole of Aside to delete it.
MemberCipher::~MemberCipher() = default;

void MemberCipher::AuthenticateAside() {
    // Does nothing for a traditional member or on a second call. Aside keeps a reference into
    // cipher_, which must therefore stay in place.
    if (auto* aes = std::get_if<WinZipAes>(&cipher_); aes && !aside_) aside_ = std::make_unique<Aside>(*aes);
}

MemberCipher::MemberCipher(const File& archive, const PlannedMember& m, KeyRing& keys)
    : cipher_(Open(archive, m, keys)), inner_(m) {
    const std::uint64_t head =
        Aes(m) ? WinZipAes::SaltSize(m.aesStrength) + WinZipAes::kCheckSize : ZipCrypto::kHeaderSize;
    inner_.dataOffset = m.dataOffset + head;
    // With a 16-byte salt, 2 check bytes and a 10-byte code, 128 packed bytes at 1,000 become 100
    // at 1,018.
    inner_.packedSize = m.packedSize - CipherOverhead(m);
    inner_.encrypted = false;
    crcStated_ = !Aes(m) || m.aesVersion != 2;
}

std::unique_ptr<AesRanges> MemberCipher::InRanges(const File& archive, const std::atomic<bool>& stop) {
    auto* aes = std::get_if<WinZipAes>(&cipher_);
    // The code needs every byte once and in order, so ranges cannot take over after Aside was made
    // or bytes were decrypted. With done_ at the end, Finish skips its reading loop and goes
    // straight to the code.
    if (!aes || aside_ || done_ != 0) return nullptr;
    done_ = inner_.packedSize;  // every byte goes through the ranges' code
    return std::make_unique<AesRanges>(archive, inner_.dataOffset, inner_.packedSize, *aes, stop);
}

void MemberCipher::Decrypt(unsigned char* data, std::size_t size) {
    done_ += size;
    if (aside_) {
        auto& aes = std::get<WinZipAes>(cipher_);
        while (size > 0) {
            // 600 KiB go over as 256, 256 and 88. Each piece is copied before Decrypt overwrites
            // it, since the code is taken over the encrypted bytes.
            const std::size_t n = std::min(size, Aside::kPiece);
            std::memcpy(aside_->Next(), data, n);
            aside_->Hand(n);
            aes.Decrypt(data, n);
            data += n;
            size -= n;
        }
        return;
    }
    // Hashed first, because decrypting in place destroys the bytes the code covers.
    if (auto* aes = std::get_if<WinZipAes>(&cipher_)) aes->Authenticate(data, size);
    std::visit([&](auto& c) { c.Decrypt(data, size); }, cipher_);
}

void MemberCipher::Peek(unsigned char* data, std::size_t size) const {
    if (aside_) aside_->WaitIdle();  // the copy below reads the code's state
    // Only the copy's keys or counter move on, so the member's own position stays and a later
    // Decrypt gives the same bytes again.
    auto copy = cipher_;
    std::visit([&](auto& c) { c.Decrypt(data, size); }, copy);
}

void MemberCipher::Finish(const File& archive) {
    auto* aes = std::get_if<WinZipAes>(&cipher_);
    if (!aes) return;  // the CRC alone checks a traditional member
    // The code covers every encrypted byte, also those after the end of the compressed stream.
    unsigned char buffer[64 * 1024];
    while (done_ < inner_.packedSize) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(inner_.packedSize - done_, sizeof buffer));
        if (archive.ReadAt(buffer, n, inner_.dataOffset + done_)) throw Damaged(inner_, "the archive cannot be read");
        // The plain bytes are dropped; going through Decrypt hashes them in order, on Aside's
        // thread where there is one, and moves done_ forward.
        Decrypt(buffer, n);
    }
    Wipe(buffer, sizeof buffer);
    // The code's thread has to be through with its last buffer before CodeMatches uses the state
    // it was updating.
    if (aside_) (void)aside_->mac.Finish();
    unsigned char code[WinZipAes::kCodeSize];
    // The stored code follows the encrypted data directly; inner_.packedSize already leaves it
    // out.
    if (archive.ReadAt(code, sizeof code, inner_.dataOffset + inner_.packedSize))
        throw Damaged(inner_, "the archive cannot be read");
    if (!aes->CodeMatches(code)) throw Damaged(inner_, "its authentication code does not match");
}

}  // namespace dunzip_internal
