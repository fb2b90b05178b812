// SPDX-License-Identifier: MIT
#include "crypt/PasswordCheck.h"

#include "Failure.h"

#include <algorithm>
#include <utility>

namespace dunzip_internal {

void CheckPassword(int archiveFd, const dunzip_request& request, const Plan& plan, const Settings& settings) {
    const auto first =
        std::find_if(plan.members.begin(), plan.members.end(), [](const auto& m) { return m.encrypted; });
    if (first == plan.members.end()) return;
    if (!request.password)
        throw Failure(DUNZIP_ENCRYPTED, Text("the member %s needs a password", first->stored.c_str()));
    // The smallest is the quickest to decode whole; an empty one has no CRC to tell a wrong
    // traditional password that passed its check byte.
    const auto rank = [](const PlannedMember& m) { return std::pair(m.size == 0, m.packedSize); };
    const PlannedMember& smallest = *std::min_element(first, plan.members.end(), [&](const auto& a, const auto& b) {
        return a.encrypted && (!b.encrypted || rank(a) < rank(b));
    });
    Plan one;
    one.members.push_back(smallest);
    one.bytes = smallest.size;
    dunzip_request quiet = request;
    quiet.progress = nullptr;
    quiet.warning = nullptr;
    quiet.options &= ~DUNZIP_TEST_EVERY_MEMBER;
    Settings single = settings;
    single.threads = 1;
    try {
        TestAll(archiveFd, quiet, one, single);
    } catch (const Failure& f) {
        // A traditional header's check byte lets one wrong password in 256 through; its data
        // then fails to decode or its CRC. AES checks 16 bits and then authenticates, so a
        // member that fails that is damaged, not opened with a wrong password.
        if (f.status == DUNZIP_DAMAGED && smallest.aesStrength == 0)
            throw Failure(DUNZIP_WRONG_PASSWORD,
                          Text("the password does not open the member %s", smallest.stored.c_str()));
        throw;
    }
}

}  // namespace dunzip_internal
