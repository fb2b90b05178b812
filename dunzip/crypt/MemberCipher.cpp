// SPDX-License-Identifier: MIT
#include "crypt/MemberCipher.h"

#include "Failure.h"

#include <algorithm>
#include <cstring>

namespace dunzip_internal {

namespace {

constexpr std::uint16_t kFlagDescriptor = 0x0008, kFlagStrong = 0x0040;
constexpr std::uint16_t kMethodAes = 99;

Failure Damaged(const Entry& m, const char* why) {
    return Failure(Status::damaged, Text("the member %s is damaged (%s)", m.stored.c_str(), why));
}

Failure WrongPassword(const Entry& m) {
    return Failure(Status::wrongPassword, Text("the password does not open the member %s", m.stored.c_str()));
}

bool Aes(const Entry& e) { return e.aesStrength != 0; }

std::variant<ZipCrypto, WinZipAes> Open(const File& archive, const PlannedMember& m, KeyRing& keys) {
    if (CipherOverhead(m) > m.packedSize) throw Damaged(m, "it is shorter than its encryption header");
    if (Aes(m)) {
        const std::size_t salt = WinZipAes::SaltSize(m.aesStrength);
        WipedBytes<16 + WinZipAes::kCheckSize> header;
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
        throw Failure(Status::unsupported,
                      Text("the member %s uses PKWARE's strong encryption, which cannot be read", e.stored.c_str()));
    if (e.method == kMethodAes || (Aes(e) && WinZipAes::SaltSize(e.aesStrength) == 0))
        throw Failure(Status::unsupported,
                      Text("the member %s uses AES encryption without a readable description", e.stored.c_str()));
}

MemberCipher::MemberCipher(const File& archive, const PlannedMember& m, KeyRing& keys)
    : cipher_(Open(archive, m, keys)), inner_(m) {
    const std::uint64_t head =
        Aes(m) ? WinZipAes::SaltSize(m.aesStrength) + WinZipAes::kCheckSize : ZipCrypto::kHeaderSize;
    inner_.dataOffset = m.dataOffset + head;
    inner_.packedSize = m.packedSize - CipherOverhead(m);
    inner_.encrypted = false;
    crcStated_ = !Aes(m) || m.aesVersion != 2;
}

void MemberCipher::Decrypt(unsigned char* data, std::size_t size) {
    if (auto* aes = std::get_if<WinZipAes>(&cipher_)) aes->Authenticate(data, size);
    std::visit([&](auto& c) { c.Decrypt(data, size); }, cipher_);
    done_ += size;
}

void MemberCipher::Peek(unsigned char* data, std::size_t size) const {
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
        Decrypt(buffer, n);
    }
    Wipe(buffer, sizeof buffer);
    unsigned char code[WinZipAes::kCodeSize];
    if (archive.ReadAt(code, sizeof code, inner_.dataOffset + inner_.packedSize))
        throw Damaged(inner_, "the archive cannot be read");
    if (!aes->CodeMatches(code)) throw Damaged(inner_, "its authentication code does not match");
}

}  // namespace dunzip_internal
