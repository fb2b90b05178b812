// SPDX-License-Identifier: MIT
// One password for the archive, tried before anything is written, so a wrong one is told
// apart from a damaged member and changes nothing.
#pragma once

#include "Request.h"
#include "extract/MemoryBudget.h"
#include "extract/Rules.h"
#include "os/System.h"

namespace dunzip_internal {

// Throws Failure: encrypted when the plan holds an encrypted member and the request no
// password, wrongPassword when the password does not open its smallest encrypted member whole.
void CheckPassword(const ArchiveFile& archive, const Request& request, const Plan& plan, MemoryBudget& memory,
                   System& system);

}  // namespace dunzip_internal
