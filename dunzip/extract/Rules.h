// SPDX-License-Identifier: MIT
// The rules that hold for every archive, whatever its format: which members are written and
// under what name, which are refused, and whether they fit. Runs on the calling thread, in
// the archive's order, so which member of a name wins never depends on the workers.
#pragma once

#include "Request.h"
#include "format/Archive.h"
#include "os/FileNames.h"
#include "os/System.h"

#include <functional>
#include <string>
#include <vector>

namespace dunzip_internal {

struct PlannedMember : Entry {
    std::string name;  // the file name in the destination
};

struct Plan {
    std::vector<PlannedMember> members;
    unsigned long long bytes = 0;
};

using WarningSink = std::function<void(const Warning&)>;

// Throws Failure for an archive that is refused whole. Names are judged as style's file
// systems take them.
Plan MakePlan(ArchiveReader& reader, const std::string& fileSpec, const WarningSink& warn,
              NameStyle style = NativeNameStyle());

// Throws Failure naming the first member whose name is longer than the destination's file
// system takes, so that no member is written for an archive that cannot be restored whole.
void CheckNames(const Folder& folder, const Plan& plan, const std::string& destination);

// Throws Failure when the destination's file system cannot hold the plan.
void CheckRoom(const Folder& folder, const Plan& plan, const std::string& destination);

}  // namespace dunzip_internal
