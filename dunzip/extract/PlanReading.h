// SPDX-License-Identifier: MIT
// Reads the archive's directory and plans its members on a thread of its own while the calling
// thread reports the reading, passes the plan's warnings on and asks whether to stop: a
// directory of a million records takes seconds, and a bar that stands still so long looks hung.
#pragma once

#include "Request.h"
#include "extract/Rules.h"
#include "format/Archive.h"
#include "os/System.h"

namespace dunzip_internal {

// MakePlan, then for a destination its names and room checked. The callbacks run on the
// calling thread only, warnings in the archive's order. Throws Failure as they do.
Plan ReadPlan(ArchiveReader& reader, const Request& request, const Folder* folder);

}  // namespace dunzip_internal
