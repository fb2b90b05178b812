// SPDX-License-Identifier: MIT
// The module's C entry and the only code that speaks the C header: checks the request, turns
// it and its callbacks into the module's own, and the outcome back into the result.

#include "dunzip.h"

#include "Perform.h"
#include "codec/Methods.h"
#include "extract/Rules.h"

#include <cstdio>
#include <string>

namespace {

using namespace dunzip_internal;

constexpr unsigned kKnownOptions =
    DUNZIP_NO_DIRECTORY_NAMES | DUNZIP_RECURSE | DUNZIP_OVERWRITE | DUNZIP_TEST_EVERY_MEMBER | DUNZIP_LIST_ENCRYPTED;
constexpr unsigned kKnownSubOptions = DUNZIP_USO_EXTERNALPROG | DUNZIP_USO_EXTPROGCANCEL | DUNZIP_USO_MINORCANCEL;

int CStatus(Status status) {
    switch (status) {
        case Status::ok: return DUNZIP_OK;
        case Status::badRequest: return DUNZIP_BAD_REQUEST;
        case Status::openFailed: return DUNZIP_OPEN_FAILED;
        case Status::noFiles: return DUNZIP_NO_FILES;
        case Status::encrypted: return DUNZIP_ENCRYPTED;
        case Status::damaged: return DUNZIP_DAMAGED;
        case Status::noSpace: return DUNZIP_NO_SPACE;
        case Status::writeFailed: return DUNZIP_WRITE_FAILED;
        case Status::unsupported: return DUNZIP_UNSUPPORTED;
        case Status::stopped: return DUNZIP_STOPPED;
        case Status::wrongPassword: return DUNZIP_WRONG_PASSWORD;
    }
    return DUNZIP_WRITE_FAILED;
}

int CReason(WarningReason reason) {
    switch (reason) {
        case WarningReason::noFilePart: return DUNZIP_SKIPPED_NO_FILE_PART;
        case WarningReason::symlink: return DUNZIP_SKIPPED_SYMLINK;
        case WarningReason::duplicate: return DUNZIP_SKIPPED_DUPLICATE;
        case WarningReason::localNameDiffers: return DUNZIP_LOCAL_NAME_DIFFERS;
        case WarningReason::damagedMember: return DUNZIP_MEMBER_DAMAGED;
        case WarningReason::recordsDisagree: return DUNZIP_RECORDS_DISAGREE;
        case WarningReason::unfitName: return DUNZIP_SKIPPED_UNFIT_NAME;
    }
    return 0;
}

// Why the request is refused, or nothing.
std::string Refusal(const dunzip_request& r) {
    if (r.action != DUNZIP_ACTION_EXTRACT && r.action != DUNZIP_ACTION_PLAN && r.action != DUNZIP_ACTION_TEST)
        return Text("action %d is not supported", r.action);
    if (!r.zip_file || !*r.zip_file) return "no archive was named";
    if (r.action == DUNZIP_ACTION_EXTRACT && (!r.destination || !*r.destination)) return "no destination was named";
    if (r.index_of_item != 0) return "extracting a single item is not supported";
    if ((r.options & ~kKnownOptions) || (r.sub_options & ~kKnownSubOptions))
        return Text("unknown options %#x, sub-options %#x", r.options, r.sub_options);
    // Members are only ever written flat and never over a file; a run stops through the stop
    // callback, not through the progress callback's answer.
    if (!(r.options & DUNZIP_NO_DIRECTORY_NAMES)) return "only extraction without folder names is supported";
    if (r.options & (DUNZIP_RECURSE | DUNZIP_OVERWRITE)) return "recursing and overwriting are not supported";
    // An extraction is all or nothing: it has no damaged member to go on past.
    if ((r.options & DUNZIP_TEST_EVERY_MEMBER) && r.action != DUNZIP_ACTION_TEST)
        return "going on past a damaged member is only for a test";
    if ((r.options & DUNZIP_LIST_ENCRYPTED) && r.action != DUNZIP_ACTION_PLAN)
        return "listing encrypted members without a password is only for a plan";
    if (r.sub_options & (DUNZIP_USO_EXTPROGCANCEL | DUNZIP_USO_MINORCANCEL)) return "cancelling is not supported";
    return {};
}

// The C request in the module's words; the request's progress_title is the caller's own.
Request Translate(const dunzip_request& r) {
    Request request;
    request.action = r.action == DUNZIP_ACTION_PLAN   ? Action::plan
                     : r.action == DUNZIP_ACTION_TEST ? Action::test
                                                      : Action::extract;
    request.archive = r.zip_file;
    request.destination = r.destination ? r.destination : "";
    request.fileSpec = r.file_spec ? r.file_spec : "";
    request.testEveryMember = (r.options & DUNZIP_TEST_EVERY_MEMBER) != 0;
    request.listEncrypted = (r.options & DUNZIP_LIST_ENCRYPTED) != 0;
    request.password = r.password;
    request.threads = r.threads;
    request.wholeMemberLimit = r.whole_member_limit;
    request.parallelMemberLimit = r.parallel_member_limit;
    request.memoryBudget = r.memory_budget;
    request.memoryCap = r.memory_cap;
    void* const context = r.context;
    if (const dunzip_progress_fn progress = r.progress)
        request.progress = [progress, context](const Progress& p) {
            const dunzip_progress out{p.membersDone, p.membersTotal, p.bytesDone, p.bytesTotal,
                                      p.reading ? DUNZIP_PHASE_READING : DUNZIP_PHASE_EXTRACTING};
            progress(context, &out);
        };
    if (const dunzip_warning_fn warning = r.warning)
        request.warning = [warning, context](const Warning& w) {
            const dunzip_warning out{w.stored.c_str(), w.written.empty() ? nullptr : w.written.c_str(),
                                     CReason(w.reason), w.text.c_str()};
            warning(context, &out);
        };
    if (const dunzip_member_fn member = r.member)
        request.member = [member, context](const PlannedMember& m) {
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
            member(context, &out);
        };
    if (const dunzip_stop_fn stop = r.stop) request.stop = [stop, context] { return stop(context) != 0; };
    return request;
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
    // Nothing may unwind into a C caller: Perform catches what it meets, and a request that
    // cannot even be translated (no memory for its strings) is a failure like any other.
    try {
        if (const std::string why = Refusal(*request); !why.empty()) return fail(DUNZIP_BAD_REQUEST, why.c_str());
        const Outcome outcome = Perform(Translate(*request), NativeSystem());
        result->memory_budget = outcome.memoryBudget;
        result->memory_cap = outcome.memoryCap;
        result->memory_peak = outcome.memoryPeak;
        if (outcome.status != Status::ok) return fail(CStatus(outcome.status), outcome.error.c_str());
        result->files_written = outcome.files;
        result->bytes_written = outcome.bytes;
        return DUNZIP_OK;
    } catch (...) {
        return fail(DUNZIP_WRITE_FAILED, "the extraction failed");
    }
}
