// SPDX-License-Identifier: MIT
#include "cli/ProgressBar.h"

#include <csignal>
#include <utility>
#include <vector>

#include "platform/Terminal.h"

namespace vok::cli {

namespace {

volatile std::sig_atomic_t resized = 0;

void NoteResize(int) { resized = 1; }

std::string Format(const char* format, double a, double b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

std::string Duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld left", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld left", s / 60, s % 60);
    return text;
}

}  // namespace

std::string BarLine(int columns, const UnzipProgress& p, double elapsed, const std::string& phase) {
    const int room = columns - 1;
    const bool bytes = p.bytesTotal != 0;
    if (room <= 0 || (!bytes && p.membersTotal == 0)) return {};
    const double part = bytes ? static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal)
                              : static_cast<double>(p.membersDone) / static_cast<double>(p.membersTotal);
    std::vector<std::string> parts{Format("%3.0f%%", 100 * part)};
    if (!phase.empty()) parts.push_back(phase);
    if (bytes)
        parts.push_back(Format("%.1f/%.1f MB", p.bytesDone / 1e6, p.bytesTotal / 1e6));
    else
        parts.push_back(std::to_string(p.membersDone) + "/" + std::to_string(p.membersTotal) + " files");
    // A rate from the first moments says little.
    if (bytes && elapsed >= 0.5 && p.bytesDone > 0) {
        const double rate = p.bytesDone / elapsed;
        parts.push_back(Format("%.1f MB/s", rate / 1e6));
        parts.push_back(Duration(static_cast<double>(p.bytesTotal - p.bytesDone) / rate));
    }
    constexpr int kLeastBar = 10;  // inside the brackets
    for (;;) {
        std::string text;
        for (const auto& s : parts) text += "  " + s;
        const int barRoom = room - static_cast<int>(text.size()) - 2;
        if (barRoom >= kLeastBar || parts.size() == 1) {
            if (barRoom < 3) return text.substr(2, static_cast<std::size_t>(room));
            const int filled = static_cast<int>(barRoom * part);
            return "[" + std::string(static_cast<std::size_t>(filled), '#') +
                   std::string(static_cast<std::size_t>(barRoom - filled), ' ') + "]" + text;
        }
        parts.pop_back();
    }
}

ProgressBar::ProgressBar(std::FILE* out, std::function<int()> columns, std::chrono::milliseconds every)
    : out_(out), width_(std::move(columns)), every_(every), start_(std::chrono::steady_clock::now()) {
    if (!out_) return;
    columns_ = width_();
    OnTerminalResize(&NoteResize);
}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Show(const UnzipProgress& p, const std::string& phase) {
    if (!out_) return;
    if (resized) {
        resized = 0;
        columns_ = width_();
    }
    const auto now = std::chrono::steady_clock::now();
    const bool ends = p.bytesTotal ? p.bytesDone == p.bytesTotal : p.membersDone == p.membersTotal;
    // Each phase has its own rate.
    if (phase != phase_)
        phase_ = phase, start_ = now;
    else if (shown_ && !ends && now - drawn_ < every_)
        return;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const std::string line = BarLine(columns_ > 0 ? columns_ : 80, p, elapsed, phase);
    if (line.empty()) return;
    // Cleared to the end: a line drawn before a resize may be longer.
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    std::fflush(out_);
    shown_ = true;
    drawn_ = now;
}

void ProgressBar::Finish() {
    if (shown_) {
        std::fputs("\r\033[K", out_);
        std::fflush(out_);
    }
    shown_ = false;
}

ProgressLog::ProgressLog(const char* path) {
    if (path && *path) file_.reset(std::fopen(path, "ae"));
}

void ProgressLog::Write(const std::string& phase, std::uint64_t done, std::uint64_t total) const {
    if (!file_) return;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    std::string name = phase;
    for (char& c : name)
        if (c == ' ') c = '-';
    std::fprintf(file_.get(), "%s %llu %llu %lld\n", name.c_str(), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total), static_cast<long long>(ns.count()));
}

}  // namespace vok::cli
