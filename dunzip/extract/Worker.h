// SPDX-License-Identifier: MIT
// One worker thread: takes the next member, largest first, until none is left or the job
// stops, and makes each member's file, named only once it is whole and checked.
#pragma once

#include "extract/Job.h"
#include "extract/MemberDecoder.h"

#include <string>
#include <vector>

namespace dunzip_internal {

class Worker {
public:
    explicit Worker(Job& job) : job_(job), decoder_(job) {}

    void Run() noexcept;

    std::vector<std::string> published;  // the names this worker gave, to be removed on a failure

private:
    void ExtractMember(const PlannedMember& m);

    Job& job_;
    MemberDecoder decoder_;
};

}  // namespace dunzip_internal
