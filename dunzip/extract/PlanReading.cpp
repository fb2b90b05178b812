// SPDX-License-Identifier: MIT
#include "extract/PlanReading.h"

#include "extract/Job.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace dunzip_internal {

namespace {

Plan Planned(ArchiveReader& reader, const Request& request, const Folder* folder, const WarningSink& warn,
             PlanCounts* counts) {
    Plan plan = MakePlan(reader, request.fileSpec, warn, NativeNameStyle(), counts);
    if (folder) {
        CheckNames(*folder, plan, request.destination);
        plan.room = CheckRoom(*folder, plan, request.destination);
    }
    return plan;
}

// What the planning thread hands the calling one.
class Handover {
public:
    void Warn(const Warning& w) {
        std::lock_guard<std::mutex> lock(mutex_);
        warnings_.push_back(w);
    }
    void End(std::optional<Plan> plan, std::exception_ptr error) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            plan_ = std::move(plan);
            error_ = std::move(error);
            ended_ = true;
        }
        ended_cv_.notify_all();
    }
    // Returns after a tick or at the end, with the warnings that came meanwhile; true at the end.
    bool Wait(std::vector<Warning>& warnings) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool ended = ended_cv_.wait_for(lock, kTick, [this] { return ended_; });
        warnings.swap(warnings_);
        return ended;
    }
    Plan Take() {
        if (error_) std::rethrow_exception(error_);
        return std::move(*plan_);
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    std::vector<Warning> warnings_;
    bool ended_ = false;
    std::optional<Plan> plan_;
    std::exception_ptr error_;
};

}  // namespace

Plan ReadPlan(ArchiveReader& reader, const Request& request, const Folder* folder) {
    const WarningSink warn = [&request](const Warning& w) {
        if (request.warning) request.warning(w);
    };
    // Nobody to tell: no thread.
    if (!request.progress) return Planned(reader, request, folder, warn, nullptr);
    const auto report = [&request](const PlanCounts& counts) {
        Progress p;
        p.membersDone = counts.done.load();
        p.membersTotal = counts.total.load();
        p.reading = true;
        request.progress(p);
    };
    PlanCounts counts;
    report(counts);  // at once, whatever the directory's size
    Handover handover;
    std::thread planner;
    try {
        planner = std::thread([&] {
            try {
                handover.End(Planned(
                                 reader, request, folder, [&](const Warning& w) { handover.Warn(w); }, &counts),
                             nullptr);
            } catch (...) {
                handover.End(std::nullopt, std::current_exception());
            }
        });
    } catch (const std::system_error&) {
        return Planned(reader, request, folder, warn, &counts);  // no thread to spare: the reports wait
    }
    // The thread is joined on every way out, a callback's exception among them.
    struct Join {
        std::thread& thread;
        PlanCounts& counts;
        ~Join() {
            counts.stop.store(true);
            thread.join();
        }
    } join{planner, counts};
    bool stopped = false;
    std::vector<Warning> warnings;
    for (bool ended = false; !ended;) {
        ended = handover.Wait(warnings);
        for (const Warning& w : warnings) warn(w);
        warnings.clear();
        report(counts);
        if (!stopped && request.stop && request.stop()) {
            stopped = true;
            counts.stop.store(true);
        }
    }
    // A refusal met before the stop says more than the stop.
    Plan plan = handover.Take();
    if (stopped) throw StoppedFailure();
    return plan;
}

}  // namespace dunzip_internal
