// SPDX-License-Identifier: MIT
#include "cli/Output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Signals.h"
#include "platform/Terminal.h"
#include "restore/Printable.h"

namespace vok::cli {

void Tell(const std::string& message) {
    std::fprintf(stderr, "vok-restore: %s\n", Printable(ErrorBoxText(message)).c_str());
}

void TellUsage(const std::string& why) {
    Tell(why);
    std::fputs("Try 'vok-restore --help' for more information.\n", stderr);
}

bool Print(const std::string& text) {
    errno = 0;
    const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (ok || errno == EPIPE) return true;
    Tell(std::string("cannot write to standard output (") + std::strerror(errno ? errno : EIO) + ")");
    return false;
}

std::string LocalTime(std::int64_t seconds) {
    if (seconds < 0) return "-";
    const auto t = static_cast<std::time_t>(seconds);
    const std::tm tm = LocalTimeOf(t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

std::string Files(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

namespace {

// Where the progress goes, and whether it is redrawn in place: never into JSON or under
// --quiet, and no escape sequences for a terminal that cannot take them.
struct BarTarget {
    std::FILE* out = nullptr;
    bool inPlace = true;
};

BarTarget BarFor(const Options& o) {
    if (o.json || o.quiet || o.progress == Options::never) return {};
    const bool redraws = StandardErrorIsTerminal() && RedrawsInPlace(std::getenv("TERM"));
    if (redraws) return {stderr, true};
    return o.progress == Options::always ? BarTarget{stderr, false} : BarTarget{};
}

}  // namespace

ProgressBar MakeBar(const Options& o) {
    const BarTarget t = BarFor(o);
    return ProgressBar(t.out, StandardErrorColumns, ProgressBar::kRedraw, t.inPlace);
}

const char* PhaseName(RestorePhase phase) {
    switch (phase) {
        case RestorePhase::extracting: return "extracting";
        case RestorePhase::flushing: return "flushing";
        case RestorePhase::movingOut: return "moving out";
        case RestorePhase::placing: return "placing";
        case RestorePhase::deleting: return "deleting";
    }
    return "";
}

int NotedStop() { return StopSignalsNoted::Noted(); }

int StoppedExit() { return 128 + NotedStop(); }

}  // namespace vok::cli
