// SPDX-License-Identifier: MIT
// The rules that hold for every archive, whatever its format: which members are written and
// under what name, which are refused, and whether they fit. Runs on the calling thread, in
// the archive's order, so which member of a name wins never depends on the workers.
#pragma once

#include "Request.h"
#include "format/Archive.h"
#include "os/FileNames.h"
#include "os/System.h"

#include <atomic>
#include <cstdint>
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
    // What the destination holds beyond the stated sizes: members whose data is larger than
    // they state share it, and no more. Unlimited where nothing is written or the room is unknown.
    std::uint64_t room = ~std::uint64_t{0};
};

using WarningSink = std::function<void(const Warning&)>;

// What a plan made on another thread shows while it is made, and how it is stopped.
struct PlanCounts {
    std::atomic<std::uint64_t> done{0}, total{0};  // records planned, of those the directory holds
    std::atomic<bool> stop{false};
};

// Throws Failure for an archive that is refused whole. Names are judged as style's file
// systems take them. counts, where given, follow the records and stop the plan when asked.
Plan MakePlan(ArchiveReader& reader, const std::string& fileSpec, const WarningSink& warn,
              NameStyle style = NativeNameStyle(), PlanCounts* counts = nullptr);

// Throws Failure naming the first member whose name is longer than the destination's file
// system takes, so that no member is written for an archive that cannot be restored whole.
void CheckNames(const Folder& folder, const Plan& plan, const std::string& destination);

// Throws Failure when the destination's file system cannot hold the plan; else the room it has
// beyond the plan.
std::uint64_t CheckRoom(const Folder& folder, const Plan& plan, const std::string& destination);

}  // namespace dunzip_internal
