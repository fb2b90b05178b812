// SPDX-License-Identifier: MIT
#include "crypt/PasswordCheck.h"

#include "Failure.h"
#include "crypt/MemberCipher.h"
#include "extract/Pool.h"

#include <algorithm>
#include <utility>

namespace dunzip_internal {

void CheckPassword(const ArchiveFile& archive, const Request& request, const Plan& plan, MemoryBudget& memory,
                   System& system, KeyRing& keys) {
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
    // Its header: a wrong password, most often. An AES key derived here is the run's too.
    { const MemberCipher opened(archive, smallest, keys); }
    // A member that opens with AES's check and then fails its code is damaged, not opened
    // with a wrong password.
    if (smallest.aesStrength != 0) return;
    if (request.action != Action::plan) return keys.ProveOn(smallest);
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
    KeyRing oneKeys(archive, one, request.password);
    oneKeys.ProveOn(smallest);
    Pool pool(archive, nullptr, quiet, one, memory, system, &oneKeys);
    pool.Go();
}

}  // namespace dunzip_internal
