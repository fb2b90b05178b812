// SPDX-License-Identifier: MIT
// The extraction module's entry: checks the request, has the zip reader and the rules make
// the plan, and for an extraction hands it to the workers. All or nothing: a failure removes
// what this call created, so the caller's staging folder is left as it was.

#include "dunzip.h"

#include "crypt/PasswordCheck.h"
#include "extract/Extract.h"
#include "Failure.h"
#include "os/Fd.h"
#include "extract/MemoryBudget.h"
#include "codec/Methods.h"
#include "extract/Rules.h"
#include "format/ZipReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace dunzip_internal;

constexpr unsigned kKnownOptions =
    DUNZIP_NO_DIRECTORY_NAMES | DUNZIP_RECURSE | DUNZIP_OVERWRITE | DUNZIP_TEST_EVERY_MEMBER | DUNZIP_LIST_ENCRYPTED;
constexpr unsigned kKnownSubOptions = DUNZIP_USO_EXTERNALPROG | DUNZIP_USO_EXTPROGCANCEL | DUNZIP_USO_MINORCANCEL;

void CheckRequest(const dunzip_request& r) {
    const auto refuse = [](const std::string& why) { return Failure(DUNZIP_BAD_REQUEST, why); };
    if (r.action != DUNZIP_ACTION_EXTRACT && r.action != DUNZIP_ACTION_PLAN && r.action != DUNZIP_ACTION_TEST)
        throw refuse(Text("action %d is not supported", r.action));
    if (!r.zip_file || !*r.zip_file) throw refuse("no archive was named");
    if (r.action == DUNZIP_ACTION_EXTRACT && (!r.destination || !*r.destination))
        throw refuse("no destination was named");
    if (r.index_of_item != 0) throw refuse("extracting a single item is not supported");
    if ((r.options & ~kKnownOptions) || (r.sub_options & ~kKnownSubOptions))
        throw refuse(Text("unknown options %#x, sub-options %#x", r.options, r.sub_options));
    // Members are only ever written flat and never over a file; a run stops through the stop
    // callback, not through the progress callback's answer.
    if (!(r.options & DUNZIP_NO_DIRECTORY_NAMES)) throw refuse("only extraction without folder names is supported");
    if (r.options & (DUNZIP_RECURSE | DUNZIP_OVERWRITE)) throw refuse("recursing and overwriting are not supported");
    // An extraction is all or nothing: it has no damaged member to go on past.
    if ((r.options & DUNZIP_TEST_EVERY_MEMBER) && r.action != DUNZIP_ACTION_TEST)
        throw refuse("going on past a damaged member is only for a test");
    if ((r.options & DUNZIP_LIST_ENCRYPTED) && r.action != DUNZIP_ACTION_PLAN)
        throw refuse("listing encrypted members without a password is only for a plan");
    if (r.sub_options & (DUNZIP_USO_EXTPROGCANCEL | DUNZIP_USO_MINORCANCEL))
        throw refuse("cancelling is not supported");
}

// Without O_NONBLOCK a FIFO would hold open() until a writer came, past any stop; a device
// such as /dev/zero would read for ever. Only a regular file is an archive.
Fd OpenArchive(const char* path) {
    Fd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) throw Failure(DUNZIP_OPEN_FAILED, Text("it is not a readable zip archive (%s)", std::strerror(errno)));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        throw Failure(DUNZIP_OPEN_FAILED, Text("it is not a readable zip archive (%s)", std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) throw Failure(DUNZIP_OPEN_FAILED, "it is not a regular file");
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw Failure(DUNZIP_OPEN_FAILED, Text("it is not a readable zip archive (%s)", std::strerror(errno)));
    return fd;
}

void Announce(const dunzip_request& r, const Plan& plan) {
    if (!r.member) return;
    for (const PlannedMember& m : plan.members) {
        const std::string method = MethodName(m.method);
        const dunzip_member out{m.stored.c_str(),
                                m.name.c_str(),
                                m.size,
                                m.packedSize,
                                m.crc,
                                m.method,
                                method.c_str(),
                                static_cast<long long>(m.mtime.tv_sec),
                                m.mtime.tv_nsec,
                                m.encrypted ? 1 : 0};
        r.member(r.context, &out);
    }
}

void Run(const dunzip_request& request, dunzip_result& result) {
    CheckRequest(request);
    // Planning and testing need no destination; one that is named must be a folder all the same.
    const bool named = request.destination && *request.destination;
    Fd dirFd(named ? open(request.destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (named && !dirFd)
        throw Failure(DUNZIP_WRITE_FAILED,
                      Text("the destination %s is not a folder (%s)", request.destination, std::strerror(errno)));
    Fd archiveFd = OpenArchive(request.zip_file);

    ZipReader reader(archiveFd.get());
    const Plan plan = MakePlan(reader, request.file_spec, [&](const Warning& w) {
        if (!request.warning) return;
        const dunzip_warning out{w.stored.c_str(), w.written.empty() ? nullptr : w.written.c_str(), w.reason,
                                 w.text.c_str()};
        request.warning(request.context, &out);
    });
    if (dirFd) {
        CheckNames(dirFd.get(), plan, request.destination);
        CheckRoom(dirFd.get(), plan, request.destination);
    }
    const std::uint64_t budget = request.memory_budget ? request.memory_budget : DefaultMemoryBudget();
    MemoryBudget memory(
        budget, request.memory_cap ? std::max<std::uint64_t>(request.memory_cap, budget) : DefaultMemoryCap(budget));
    result.memory_budget = memory.budget();
    result.memory_cap = memory.cap();
    // Also when the run fails: what it reserved until then.
    struct Peak {
        const MemoryBudget& memory;
        dunzip_result& result;
        ~Peak() { result.memory_peak = memory.peak(); }
    } peak{memory, result};
    CheckDecoderMemory(archiveFd.get(), plan, memory.cap());
    const Settings settings{request.threads, request.whole_member_limit, request.parallel_member_limit, false, nullptr,
                            &memory};
    if (!(request.options & DUNZIP_LIST_ENCRYPTED)) CheckPassword(archiveFd.get(), request, plan, settings);
    Announce(request, plan);
    if (request.action == DUNZIP_ACTION_EXTRACT) ExtractAll(archiveFd.get(), dirFd.get(), request, plan, settings);
    if (request.action == DUNZIP_ACTION_TEST) TestAll(archiveFd.get(), request, plan, settings);
    result.files_written = plan.members.size();
    result.bytes_written = plan.bytes;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int dunzip(const dunzip_request* request, dunzip_result* result) {
    if (!result || result->struct_size != sizeof(dunzip_result)) return DUNZIP_BAD_REQUEST;
    result->files_written = 0;
    result->bytes_written = 0;
    result->error[0] = '\0';
    result->memory_budget = result->memory_cap = result->memory_peak = 0;
    const auto fail = [result](int status, const char* text) {
        std::snprintf(result->error, sizeof result->error, "%s", text);
        return status;
    };
    if (!request || request->struct_size != sizeof(dunzip_request))
        return fail(DUNZIP_BAD_REQUEST, "the request's layout is not this module's");
    // Nothing may unwind into a C caller.
    try {
        Run(*request, *result);
        return DUNZIP_OK;
    } catch (const Failure& f) {
        result->files_written = result->bytes_written = 0;
        return fail(f.status, f.what());
    } catch (const std::exception& e) {
        result->files_written = result->bytes_written = 0;
        return fail(DUNZIP_WRITE_FAILED, Text("the extraction failed (%s)", e.what()).c_str());
    } catch (...) {
        result->files_written = result->bytes_written = 0;
        return fail(DUNZIP_WRITE_FAILED, "the extraction failed");
    }
}
