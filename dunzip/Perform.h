// SPDX-License-Identifier: MIT
// The module's inner entry: has the zip reader and the rules make the plan, checks it against
// the destination, and for an extraction or a test hands it to the workers. All or nothing: a
// failure removes what this call created, so the caller's staging folder is left as it was.
#pragma once

#include "Request.h"
#include "os/System.h"

namespace dunzip_internal {

// Never throws: every failure is the outcome's status and text.
Outcome Perform(const Request& request, System& system);

}  // namespace dunzip_internal
