// SPDX-License-Identifier: MIT
#include "platform/UnzipFile.h"

#include "dunzip/dunzip.h"
#include "platform/Errors.h"
#include "platform/SystemText.h"

#include <exception>
#include <filesystem>
#include <system_error>

namespace vok {

namespace {

// What the module's callbacks reach while one action runs.
struct CallContext {
    const UnzipRequest* request;
    UnzipResult* result;
    std::exception_ptr failure;  // from a callback; rethrown once the module has returned
};

void ProgressThunk(void* context, const dunzip_progress* p) {
    auto* call = static_cast<CallContext*>(context);
    if (!call->request->progress || call->failure) return;
    // An exception must not unwind through the module's C frames.
    try {
        call->request->progress(UnzipProgress{p->members_done, p->members_total, p->bytes_done, p->bytes_total,
                                              p->phase == DUNZIP_PHASE_READING});
    } catch (...) {
        call->failure = std::current_exception();
    }
}

int StopThunk(void* context) {
    auto* call = static_cast<CallContext*>(context);
    if (!call->request->stop) return 0;
    try {
        return call->request->stop() ? 1 : 0;
    } catch (...) {
        // Rethrown once the module has returned; stopping keeps nothing of a call that fails.
        if (!call->failure) call->failure = std::current_exception();
        return 1;
    }
}

std::string Or(const char* text) { return text ? text : ""; }

void WarningThunk(void* context, const dunzip_warning* w) {
    auto* call = static_cast<CallContext*>(context);
    try {
        call->result->warnings.push_back(Or(w->text));
        call->result->warningRecords.push_back({Or(w->stored), Or(w->written), w->reason, Or(w->text)});
    } catch (...) {
        if (!call->failure) call->failure = std::current_exception();
    }
}

void MemberThunk(void* context, const dunzip_member* m) {
    auto* call = static_cast<CallContext*>(context);
    try {
        call->result->members.push_back({Or(m->stored), Or(m->written), Or(m->method_name), m->size, m->packed_size,
                                         m->crc, m->mtime, m->mtime_nsec, m->encrypted != 0});
    } catch (...) {
        if (!call->failure) call->failure = std::current_exception();
    }
}

// The component's actions and flags are the module's numbers and bits, so they pass through
// as they are; bits the component does not know go on too, and the module refuses them.
static_assert(NoDirectoryNamesFlag == DUNZIP_NO_DIRECTORY_NAMES && RecurseFlag == DUNZIP_RECURSE &&
              OverWriteFlag == DUNZIP_OVERWRITE && ListEncryptedFlag == DUNZIP_LIST_ENCRYPTED);
static_assert(UnzipResult::kEncrypted == DUNZIP_ENCRYPTED && UnzipResult::kWrongPassword == DUNZIP_WRONG_PASSWORD);
static_assert(TUnzipFile::ExtractAction == DUNZIP_ACTION_EXTRACT && TUnzipFile::PlanAction == DUNZIP_ACTION_PLAN &&
              TUnzipFile::TestAction == DUNZIP_ACTION_TEST);
static_assert(USO_EXTERNALPROG == DUNZIP_USO_EXTERNALPROG && USO_EXTPROGCANCEL == DUNZIP_USO_EXTPROGCANCEL &&
              USO_MINORCANCEL == DUNZIP_USO_MINORCANCEL);
static_assert(TestEveryMemberFlag == DUNZIP_TEST_EVERY_MEMBER && UnzipResult::kStopped == DUNZIP_STOPPED);

}  // namespace

TUnzipFile::TUnzipFile(const std::string& modulePath) : module_(PathOfText(modulePath)) {
    if (!module_.Loaded()) throw Exception("Could not load DUNZIP32.DLL!");
    entry_ = module_.Entry("dunzip");
    if (!entry_) throw Exception("Could not load dunzip function!");
}

std::string TUnzipFile::DefaultModulePath() {
    const auto exe = ExecutablePath();
    if (exe.empty()) return {};
    // Beside the program in a build tree; in the private library folder once installed.
    std::error_code ec;
    const auto beside = exe.parent_path() / VOK_MODULE_FILE;
    if (std::filesystem::exists(beside, ec)) return TextOfPath(beside);
    return TextOfPath((exe.parent_path() / VOK_MODULE_DIR_FROM_BIN / VOK_MODULE_FILE).lexically_normal());
}

UnzipResult TUnzipFile::RunAction(int action) {
    return Run({action, lpszZipFile.GetString(), lpszDestination.GetString()});
}

UnzipResult TUnzipFile::Run(const UnzipRequest& run) {
    UnzipResult result;
    const int action = run.action;
    if (action != ExtractAction && action != PlanAction && action != TestAction) {
        result.status = DUNZIP_BAD_REQUEST;
        result.error = "action " + std::to_string(action) + " is not supported";
        return result;
    }

    CallContext call{&run, &result, nullptr};
    dunzip_request request{};
    request.struct_size = sizeof request;
    request.action = action;  // the same numbers, checked above
    request.zip_file = run.zipFile.c_str();
    request.destination = run.destination.c_str();
    request.file_spec = lpszFileSpec.c_str();
    request.index_of_item = IndexofItem;
    request.options = Options | run.options;
    request.sub_options = wUnzipSubOptions;
    request.progress_title = lpszExtProgTitle.c_str();
    request.progress = &ProgressThunk;
    request.warning = &WarningThunk;
    request.member = &MemberThunk;
    request.stop = &StopThunk;
    request.context = &call;
    request.password = run.password ? run.password->CStr() : nullptr;
    dunzip_result out{};
    out.struct_size = sizeof out;

    // The loader hands back a data pointer; the module's entry has this type by contract.
    const auto entry = reinterpret_cast<dunzip_fn>(entry_);
    result.status = entry(&request, &out);
    result.ok = result.status == DUNZIP_OK;
    if (!result.ok)
        result.error =
            out.error[0] ? out.error : "the extraction failed (status " + std::to_string(result.status) + ")";
    result.files = out.files_written;
    result.bytes = out.bytes_written;
    if (call.failure) std::rethrow_exception(call.failure);
    return result;
}

}  // namespace vok
