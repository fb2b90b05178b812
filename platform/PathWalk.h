// SPDX-License-Identifier: MIT
#pragma once
// The walk along a path that RealPath and ForeignLinkOnTheWay share on every system: from the
// root one part at a time, each link judged where it stands and followed, and from the first
// part that does not exist the rest kept as written. A system gives only its steps.

#include <cstdint>
#include <string>
#include <vector>

namespace vok {

// One part of a path, looked at where it stands, never followed.
struct PathPart {
    enum Kind { missing, link, other };
    Kind kind = missing;
    std::string path;         // other: the entry's path as the system spells it
    std::uint32_t owner = 0;  // link: whose it is
};

// Each throws std::system_error with the system's reason for anything but a part that is
// not there.
class PathSteps {
public:
    virtual ~PathSteps() = default;
    // The root the walk starts from (the current folder's path for a relative one) and the
    // parts after it, in order.
    virtual std::string Start(const std::string& path, std::vector<std::string>& parts) const = 0;
    virtual PathPart Look(const std::string& folder, const std::string& name) const = 0;
    // Whether a link leads to an entry that exists.
    virtual bool Leads(const std::string& folder, const std::string& name) const = 0;
    // Follows one link: the folder the walk goes on from, and the parts still to walk there.
    virtual std::string Follow(const std::string& folder, const std::string& name,
                               std::vector<std::string>& parts) const = 0;
    // Another user's link in a folder others may write, as protected_symlinks judges it.
    virtual bool Foreign(const std::string& folder, const PathPart& link) const = 0;
    virtual std::string Join(const std::string& folder, const std::string& name) const = 0;
    virtual std::string Up(const std::string& folder) const = 0;
};

// The real path: links resolved, ".." taken where the walk stands; from a part that does not
// exist (a link leading nowhere among them) the rest as written. Throws ELOOP past 40 links.
std::string WalkRealPath(const std::string& path, const PathSteps& steps);
// The first link on the way that Foreign judges; "" when none, or where the walk cannot go on.
std::string WalkToForeignLink(const std::string& path, const PathSteps& steps);

}  // namespace vok
