// SPDX-License-Identifier: MIT
// What a member's decoder will ask of the run's memory, read from its headers before it is
// made, so that an archive asking too much is refused before anything is written.
#pragma once

#include "Failure.h"
#include "crypt/MemberCipher.h"
#include "extract/Rules.h"
#include "os/System.h"

#include <cstdint>

namespace dunzip_internal {

Failure TooMuchMemory(const PlannedMember& m, std::uint64_t need, std::uint64_t cap);

// From the member's first packed bytes, read into head (kHeadBytes); an encrypted member's
// through its cipher.
std::uint64_t DecoderNeed(const File& archive, const PlannedMember& m, unsigned char* head,
                          const MemberCipher* cipher = nullptr);

// Refuses, in a plan too, a member whose decoder would ask more than cap, naming it and the
// memory it asks.
void CheckDecoderMemory(const File& archive, const Plan& plan, std::uint64_t cap);

}  // namespace dunzip_internal
