// SPDX-License-Identifier: MIT
// libFuzzer target: every input is an archive handed to the extraction module, built from its
// own source into this program, with a fresh destination each time. A breach of the sandbox,
// a wrong count or a crash aborts, and libFuzzer keeps the input. Built by scripts/fuzz.
// An input starting with "S" describes an archive instead (Described.h).

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Described.h"
#include "Sandbox.h"
#include "dunzip.h"

namespace {

std::unique_ptr<vok::fuzz::Sandbox> sandbox;

struct Seen {
    unsigned long long warnings = 0;
    bool badProgress = false;
};

void OnProgress(void* context, const dunzip_progress* p) {
    auto* seen = static_cast<Seen*>(context);
    if (p->members_done > p->members_total || p->bytes_done > p->bytes_total) seen->badProgress = true;
}

void OnWarning(void* context, const dunzip_warning* w) {
    auto* seen = static_cast<Seen*>(context);
    if (!w || !w->text || !w->stored) seen->badProgress = true;
    ++seen->warnings;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sandbox = std::make_unique<vok::fuzz::Sandbox>(vok::fuzz::SandboxBase());
    // A relative write that escapes every folder lands in the sandbox, where the check sees it.
    if (::chdir(sandbox->root().c_str()) != 0) std::abort();
    // A member may claim gigabytes: the room check and this limit keep each input cheap, and a
    // write past the limit fails (EFBIG) instead of killing the fuzzer.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64ull << 20, 64ull << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sandbox->Prepare(vok::fuzz::ArchiveFor(data, size));
    const std::string archive = sandbox->archive().string(), destination = sandbox->destination().string();
    Seen seen;
    dunzip_request request{};
    request.struct_size = sizeof request;
    request.action = DUNZIP_ACTION_EXTRACT;
    request.zip_file = archive.c_str();
    request.destination = destination.c_str();
    request.file_spec = "*.*";
    request.options = DUNZIP_NO_DIRECTORY_NAMES;
    request.sub_options = DUNZIP_USO_EXTERNALPROG;
    request.progress_title = "Restoring . . .";
    request.password = vok::fuzz::kPassword;
    request.progress = &OnProgress;
    request.warning = &OnWarning;
    request.context = &seen;
    // Within libFuzzer's malloc limit: a header may ask for windows of gigabytes.
    request.memory_budget = 256ull << 20;
    request.memory_cap = 1ull << 30;
    // Half the inputs stream every deflated member through the parallel inflate, so hostile
    // members meet it too, and an AES member's ranges decrypted on its threads.
    if (size % 2) {
        request.whole_member_limit = 1;
        request.parallel_member_limit = 1;
    }

    dunzip_result result{};
    result.struct_size = sizeof result;

    const int status = dunzip(&request, &result);

    std::string breach = sandbox->Check(status == DUNZIP_OK, result.files_written, result.bytes_written);
    if (breach.empty() && seen.badProgress) breach = "progress beyond its totals";
    if (breach.empty() && status != DUNZIP_OK && result.error[0] == '\0') breach = "a failure without a reason";
    if (!breach.empty()) {
        std::fprintf(stderr, "dunzip breach (status %d, %s): %s\n", status, result.error, breach.c_str());
        std::abort();
    }
    return 0;
}
