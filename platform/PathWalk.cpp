// SPDX-License-Identifier: MIT
#include "platform/PathWalk.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vok {

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit

struct End {
    std::string at;
    std::string foreign;
};

// judge: looking for a foreign link, a link is followed whether it leads anywhere or not,
// since the links behind it count too.
End Walk(const std::string& path, const PathSteps& steps, bool judge) {
    std::vector<std::string> todo;
    std::string at = steps.Start(path, todo);
    std::reverse(todo.begin(), todo.end());
    for (int links = 0; !todo.empty();) {
        const std::string part = std::move(todo.back());
        todo.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            at = steps.Up(at);
            continue;
        }
        const PathPart p = steps.Look(at, part);
        if (p.kind == PathPart::other) {
            at = p.path;
            continue;
        }
        if (p.kind == PathPart::link && judge && steps.Foreign(at, p)) return {at, steps.Join(at, part)};
        if (p.kind == PathPart::missing || (!judge && !steps.Leads(at, part))) {
            if (judge) return {at, ""};  // the rest does not exist yet
            // Nothing below a missing part is a link: the rest as written, ".." by its text.
            todo.push_back(part);
            std::for_each(todo.rbegin(), todo.rend(), [&](const std::string& rest) {
                if (rest == "..")
                    at = steps.Up(at);
                else if (!rest.empty() && rest != ".")
                    at = steps.Join(at, rest);
            });
            return {at, ""};
        }
        if (++links > kMaxLinks) throw std::system_error(ELOOP, std::generic_category(), "resolve " + path);
        std::vector<std::string> more;
        at = steps.Follow(at, part, more);
        todo.insert(todo.end(), more.rbegin(), more.rend());
    }
    return {at, ""};
}

}  // namespace

std::string WalkRealPath(const std::string& path, const PathSteps& steps) {
    try {
        return Walk(path, steps, false).at;
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "resolve " + path);
    }
}

std::string WalkToForeignLink(const std::string& path, const PathSteps& steps) {
    try {
        return Walk(path, steps, true).foreign;
    } catch (const std::system_error&) {
        return "";  // a loop or a part that cannot be looked at: resolving it reports why
    }
}

}  // namespace vok
