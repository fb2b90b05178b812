// SPDX-License-Identifier: MIT
#include "extract/DecoderMemory.h"

#include "codec/Methods.h"
#include "extract/MemoryBudget.h"

#include <algorithm>
#include <vector>

namespace dunzip_internal {

namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflate = 8;

}  // namespace

Failure TooMuchMemory(const PlannedMember& m, std::uint64_t need, std::uint64_t cap) {
    return Failure(Status::unsupported,
                   Text("the member %s needs %s of memory to decode, more than the %s this run may use",
                        Shown(m.stored).c_str(), MemoryText(need).c_str(), MemoryText(cap).c_str()));
}

std::uint64_t DecoderNeed(const File& archive, const PlannedMember& m, unsigned char* head,
                          const MemberCipher* cipher) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(m.packedSize, kHeadBytes));
    if (archive.ReadAt(head, size, m.dataOffset))
        throw Failure(Status::damaged,
                      Text("the member %s is damaged (the archive cannot be read)", Shown(m.stored).c_str()));
    if (cipher) cipher->Peek(head, size);
    return FindMethod(m.method)->need(m, head, size);
}

void CheckDecoderMemory(const File& archive, const Plan& plan, std::uint64_t cap) {
    std::vector<unsigned char> head(kHeadBytes);
    for (const PlannedMember& m : plan.members) {
        // Stored and deflated members take the module's own fixed buffers.
        if (m.method == kStored || m.method == kDeflate) continue;
        if (m.encrypted) continue;  // its headers need the password: checked by its worker
        if (const std::uint64_t need = DecoderNeed(archive, m, head.data()); need > cap)
            throw TooMuchMemory(m, need, cap);
    }
}

}  // namespace dunzip_internal
