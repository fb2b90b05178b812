// SPDX-License-Identifier: MIT
// One password for the archive, tried before anything is written, so a wrong one is told
// apart from a damaged member and changes nothing.
#pragma once

#include "extract/Extract.h"

namespace dunzip_internal {

// Throws Failure: DUNZIP_ENCRYPTED when the plan holds an encrypted member and the request
// no password, DUNZIP_WRONG_PASSWORD when the password does not open its smallest encrypted
// member whole.
void CheckPassword(int archiveFd, const dunzip_request& request, const Plan& plan, const Settings& settings);

}  // namespace dunzip_internal
