// SPDX-License-Identifier: MIT
#include "extract/Worker.h"

#include <exception>
#include <memory>

namespace dunzip_internal {

void Worker::Run() noexcept {
    for (;;) {
        const std::size_t slot = job_.next.fetch_add(1);
        if (slot >= job_.order.size() || job_.stop.load()) break;
        const PlannedMember& m = job_.plan.members[job_.order[slot]];
        try {
            ExtractMember(m);
        } catch (const Stopped&) {
            break;
        } catch (const Failure& f) {
            if (f.status == Status::damaged && job_.everyMember) {
                job_.NoteDamaged(m, f.what());
                job_.membersDone.fetch_add(1);
                continue;
            }
            job_.Record(m.index, f.status, f.what());
            break;
        } catch (const std::exception& e) {
            job_.Record(m.index, Status::writeFailed, Text("the extraction failed (%s)", e.what()));
            break;
        }
        job_.membersDone.fetch_add(1);
    }
    job_.Finished();
}

// A file that fails on the way is dropped unnamed, and takes what it wrote with it.
void Worker::ExtractMember(const PlannedMember& m) {
    if (!job_.folder) {
        decoder_.Decode(m, nullptr);
        return;
    }
    std::error_code error;
    const std::unique_ptr<NewFile> file = job_.folder->Create(m.name, error);
    if (!file) WriteFailed(m, "creating", error);
    decoder_.Decode(m, file.get());
    if (m.hasMtime)
        if ((error = file->SetTime(m.mtime))) WriteFailed(m, "setting the time of", error);
    if (job_.flushEachFile)
        if ((error = file->Flush())) WriteFailed(m, "flushing", error);
    if ((error = file->Publish())) WriteFailed(m, "creating", error);
    published.push_back(m.name);
    if ((error = file->Close())) WriteFailed(m, "writing", error);
}

}  // namespace dunzip_internal
