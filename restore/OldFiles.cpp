// SPDX-License-Identifier: MIT
#include "restore/OldFiles.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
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
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;  // under mutex
    std::atomic<bool> stop{false};
    std::exception_ptr failure;  // anything but a refused deletion ends the run
    std::mutex mutex;
    std::condition_variable changed;
    const auto fail = [&](std::exception_ptr e) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = e;
        stop = true;
    };
    auto work = [&]() noexcept {
        for (std::size_t i; !stop && (i = next++) < names.size();) {
            try {
                fs.RemoveFileIn(folder, names[i]);
            } catch (const std::system_error& e) {
                refused[i] = Reason(e);
            } catch (...) {
                fail(std::current_exception());
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ++finished;
            }
            changed.notify_one();
        }
    };
    // A few files need one thread for the deletions; the module's workers follow the same rule.
    const std::size_t helpers = names.size() < 64 ? 1 : std::min<std::size_t>(8, UsableCores());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    if (threads.empty()) {
        work();  // no thread to spare: this one deletes them, and tells only the end
    } else if (progress) {
        // This thread only reports, so a deletion that waits long on the disk holds none up.
        std::unique_lock<std::mutex> lock(mutex);
        for (std::size_t told = 0; finished < names.size() && !stop;) {
            changed.wait_for(lock, kProgressTick, [&] { return finished != told || stop; });
            told = finished;
            lock.unlock();
            try {
                progress({RestorePhase::deleting, told, names.size()});
            } catch (...) {
                fail(std::current_exception());
            }
            lock.lock();
        }
    }
    for (auto& t : threads) t.join();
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
