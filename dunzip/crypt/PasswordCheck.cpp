// SPDX-License-Identifier: MIT
#include "crypt/PasswordCheck.h"

#include "Failure.h"
#include "extract/Pool.h"

#include <algorithm>
#include <utility>

namespace dunzip_internal {

void CheckPassword(const ArchiveFile& archive, const Request& request, const Plan& plan, MemoryBudget& memory,
                   System& system) {
    const auto first =
        std::find_if(plan.members.begin(), plan.members.end(), [](const auto& m) { return m.encrypted; });
    if (first == plan.members.end()) return;
    if (!request.password)
        throw Failure(Status::encrypted, Text("the member %s needs a password", Shown(first->stored).c_str()));
    // The smallest is the quickest to decode whole; an empty one has no CRC to tell a wrong
    // traditional password that passed its check byte.
    const auto rank = [](const PlannedMember& m) { return std::pair(m.size == 0, m.packedSize); };
    const PlannedMember& smallest = *std::min_element(first, plan.members.end(), [&](const auto& a, const auto& b) {
        return a.encrypted && (!b.encrypted || rank(a) < rank(b));
    });
    Plan one;
    one.members.push_back(smallest);
    one.bytes = smallest.size;
    Request quiet;
    quiet.action = Action::test;
    quiet.archive = request.archive;
    quiet.threads = 1;
    quiet.wholeMemberLimit = request.wholeMemberLimit;
    quiet.parallelMemberLimit = request.parallelMemberLimit;
    quiet.password = request.password;
    quiet.stop = request.stop;
    try {
        Pool pool(archive, nullptr, quiet, one, memory, system);
        pool.Go();
    } catch (const Failure& f) {
        // A traditional header's check byte lets one wrong password in 256 through; its data
        // then fails to decode or its CRC. AES checks 16 bits and then authenticates, so a
        // member that fails that is damaged, not opened with a wrong password.
        if (f.status == Status::damaged && smallest.aesStrength == 0)
            throw Failure(Status::wrongPassword,
                          Text("the password does not open the member %s", Shown(smallest.stored).c_str()));
        throw;
    }
}

}  // namespace dunzip_internal
