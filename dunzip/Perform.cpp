// SPDX-License-Identifier: MIT
#include "Perform.h"

#include "crypt/KeyRing.h"
#include "crypt/PasswordCheck.h"
#include "extract/DecoderMemory.h"
#include "extract/MemoryBudget.h"
#include "extract/PlanReading.h"
#include "extract/Pool.h"
#include "extract/Rules.h"
#include "format/Parts.h"
#include "format/ZipReader.h"

#include <algorithm>
#include <memory>

namespace dunzip_internal {

namespace {

// 7-Zip's volumes are one archive cut in pieces: read as the whole they make.
std::unique_ptr<ArchiveFile> OpenArchive(System& system, const std::string& path) {
    if (std::unique_ptr<ArchiveFile> volumes = OpenVolumes(system, path)) return volumes;
    std::error_code error;
    std::unique_ptr<ArchiveFile> archive = system.OpenArchive(path, error);
    if (!archive)
        throw Failure(Status::openFailed, Text("it is not a readable zip archive (%s)", error.message().c_str()));
    if (!archive->regular()) throw Failure(Status::openFailed, "it is not a regular file");
    return archive;
}

}  // namespace

Outcome Perform(const Request& request, System& system) {
    Outcome outcome;
    const auto fail = [&outcome](Status status, std::string text) {
        outcome.status = status;
        outcome.error = std::move(text);
        outcome.files = outcome.bytes = 0;
    };
    try {
        // Planning and testing need no destination; one that is named must be a folder all the same.
        std::unique_ptr<Folder> folder;
        if (!request.destination.empty()) {
            std::error_code error;
            folder = system.OpenFolder(request.destination, error);
            if (!folder)
                throw Failure(Status::writeFailed, Text("the destination %s is not a folder (%s)",
                                                        request.destination.c_str(), error.message().c_str()));
        }
        const std::unique_ptr<ArchiveFile> archive = OpenArchive(system, request.archive);

        ZipReader reader(*archive, system, [&](std::uint64_t count, bool mayBeWhole) {
            return OpenSplitParts(system, request.archive, *archive, count, mayBeWhole);
        });
        Plan plan = ReadPlan(reader, request, folder.get());
        const ArchiveFile& input = reader.input();
        const std::uint64_t memory = system.PhysicalMemory();
        const std::uint64_t budget = request.memoryBudget ? request.memoryBudget : DefaultMemoryBudget(memory);
        MemoryBudget decoders(
            budget, request.memoryCap ? std::max(request.memoryCap, budget) : DefaultMemoryCap(budget, memory));
        outcome.memoryBudget = decoders.budget();
        outcome.memoryCap = decoders.cap();
        // Also when the run fails: what it reserved until then.
        struct Peak {
            const MemoryBudget& memory;
            Outcome& outcome;
            ~Peak() { outcome.memoryPeak = memory.peak(); }
        } peak{decoders, outcome};
        CheckDecoderMemory(input, plan, decoders.cap());
        KeyRing keys(input, plan, request.password);
        if (!request.listEncrypted) CheckPassword(input, request, plan, decoders, system, keys);
        if (request.member)
            for (const PlannedMember& m : plan.members) request.member(m);
        std::uint64_t bytes = plan.bytes;
        if (request.action != Action::plan) {
            Pool pool(input, request.action == Action::extract ? folder.get() : nullptr, request, plan, decoders,
                      system, &keys);
            pool.Go();
            bytes = pool.BytesDone();
        }
        outcome.files = plan.members.size();
        outcome.bytes = bytes;
    } catch (const Failure& f) {
        fail(f.status, f.what());
    } catch (const std::exception& e) {
        fail(Status::writeFailed, Text("the extraction failed (%s)", e.what()));
    } catch (...) {
        fail(Status::writeFailed, "the extraction failed");
    }
    return outcome;
}

}  // namespace dunzip_internal
