// SPDX-License-Identifier: MIT
#include "restore/OldFiles.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/Processor.h"
#include "restore/Progress.h"

namespace vok {

namespace {

// Deleting a file frees its blocks, and where the file system discards freed blocks at once
// every deletion waits for the disk; several deletions at a time overlap those waits
// (20,000 old files: 4.5 s one by one, 2.1 to 2.6 s four to sixteen at a time). RemoveFileIn
// is then called from several threads. Returns, for each name, why it could not be deleted.
std::vector<std::optional<std::string>> RemoveFiles(IFileSystem& fs, const Directory& folder,
                                                    const std::vector<std::string>& names,
                                                    const ProgressReport& progress) {
    std::vector<std::optional<std::string>> refused(names.size());
    std::atomic<std::size_t> next{0}, finished{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;  // anything but a refused deletion ends the run
    std::mutex mutex;
    const auto fail = [&](std::exception_ptr e) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = e;
        stop = true;
    };
    const auto work = [&](const std::function<void()>& moved) noexcept {
        for (std::size_t i; !stop && (i = next++) < names.size();) {
            try {
                fs.RemoveFileIn(folder, names[i]);
            } catch (const std::system_error& e) {
                refused[i] = Reason(e);
            } catch (...) {
                fail(std::current_exception());
            }
            ++finished;
            moved();
        }
    };
    // A report that fails ends the deletions as a deletion that fails does; once either has,
    // nothing more is told.
    ProgressReport report;
    if (progress)
        report = [&](const PhaseProgress& p) {
            if (stop) return;
            try {
                progress(p);
            } catch (...) {
                fail(std::current_exception());
            }
        };
    // The deletions run on threads of their own, so a deletion that waits long on the disk
    // holds no report up.
    WhileReporting(
        report,
        [&] {
            return PhaseProgress{RestorePhase::deleting, finished, names.size()};
        },
        [&](const std::function<void()>& moved) {
            // A few files need one thread for the deletions; the module's workers follow the same rule.
            const std::size_t helpers = names.size() < 64 ? 1 : std::min<std::size_t>(8, UsableCores());
            std::vector<std::thread> threads;
            for (std::size_t t = 0; t < helpers; ++t) {
                try {
                    threads.emplace_back(work, std::cref(moved));
                } catch (const std::system_error&) {
                    break;
                }
            }
            if (threads.empty()) work(moved);
            for (auto& t : threads) t.join();
        });
    if (progress && !failure) progress({RestorePhase::deleting, names.size(), names.size()});
    if (failure) std::rethrow_exception(failure);
    return refused;
}

}  // namespace

std::vector<std::string> OldFiles::Run(const ProgressReport& progress) {
    std::vector<std::string> warnings;
    const auto refused = RemoveFiles(fs_, s_.old, names_, progress);
    for (std::size_t i = 0; i < refused.size(); ++i) {
        if (!refused[i]) continue;
        const std::string& name = names_[i];
        std::string warning = "Could not delete " + JoinPath(layout_.data, name, layout_.style) + ": " + *refused[i];
        try {
            fs_.RenameIn(s_.old, name, data_, name, false);
        } catch (const std::system_error&) {
            warning += "; it is in " + s_.old.PathOf(name);
        }
        warnings.push_back(warning);
    }
    const std::uint64_t count = names_.size();
    names_.clear();
    WhileReporting(progress, {RestorePhase::deleting, count, count}, [&] {
        try {
            DropStaging(fs_, layout_.insideData ? data_ : parent_, layout_.stagingName(), s_);
        } catch (const std::system_error& e) {
            warnings.push_back("Could not remove " + layout_.staging() + ": " + Reason(e));
        }
    });
    return warnings;
}

}  // namespace vok
