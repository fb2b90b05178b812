// SPDX-License-Identifier: MIT
// One password for the archive, tried before anything is written, so a wrong one is told
// apart from a damaged member and changes nothing.
#pragma once

#include "Request.h"
#include "crypt/KeyRing.h"
#include "extract/MemoryBudget.h"
#include "extract/Rules.h"
#include "os/System.h"

namespace dunzip_internal {

// Throws Failure: encrypted when the plan holds an encrypted member and the request no
// password, wrongPassword when the password does not open its smallest encrypted member.
// An AES member's 16-bit check settles it; a traditional member's check byte lets one wrong
// password in 256 through, so its CRC settles it: decoded here for a plan, by the run
// otherwise, which keys is told of.
void CheckPassword(const ArchiveFile& archive, const Request& request, const Plan& plan, MemoryBudget& memory,
                   System& system, KeyRing& keys);

}  // namespace dunzip_internal
