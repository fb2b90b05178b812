// SPDX-License-Identifier: MIT
#include "cli/ProgressBar.h"

#include <algorithm>
#include <cmath>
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
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::string RightAligned(const std::string& text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string LeftAligned(const std::string& text, std::size_t width) {
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

// "done/total": done as wide as total, so the field keeps its width through the phase.
std::string Amount(const std::string& done, const std::string& total, const char* unit) {
    return RightAligned(done, total.size()) + "/" + total + unit;
}

constexpr std::size_t kPhaseWidth = 10;  // "extracting", "moving out"
constexpr std::size_t kLeftWidth = 5;    // "59:59"; an hour or more is wider

}  // namespace

std::string BarLine(int columns, const UnzipProgress& p, double elapsed, const std::string& phase) {
    const int room = columns - 1;
    const bool bytes = p.bytesTotal != 0;
    if (room <= 0 || (!bytes && p.membersTotal == 0)) return {};
    const double part = bytes ? static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal)
                              : static_cast<double>(p.membersDone) / static_cast<double>(p.membersTotal);
    // Every field is there from the first drawing to the last, in its place and at its width,
    // so the line does not jump; what is not known yet is dashes. keep: the lowest goes first
    // when the line does not fit.
    struct Field {
        std::string text;
        int keep;
    };
    std::vector<Field> fields{{Format("%3.0f%%", 100 * part), 4}};
    if (!phase.empty()) fields.push_back({LeftAligned(phase, kPhaseWidth), 3});
    if (bytes)
        fields.push_back({Amount(Format("%.1f", static_cast<double>(p.bytesDone) / 1e6),
                                 Format("%.1f", static_cast<double>(p.bytesTotal) / 1e6), " MB"),
                          2});
    else if (p.membersTotal > 1)  // a single step, such as the flush, has nothing to count
        fields.push_back({Amount(std::to_string(p.membersDone), std::to_string(p.membersTotal), " files"), 2});
    if (bytes) {
        // A rate from the first moments says little.
        const bool known = elapsed >= 0.5 && p.bytesDone > 0;
        const double rate = known ? static_cast<double>(p.bytesDone) / elapsed : 0;
        fields.push_back({known ? Format("%6.1f MB/s", rate / 1e6) : "  --.- MB/s", 0});
        const std::string left = p.bytesDone == p.bytesTotal ? std::string("0:00")
                                 : known ? Duration(static_cast<double>(p.bytesTotal - p.bytesDone) / rate)
                                         : std::string("-:--");
        fields.push_back({RightAligned(left, kLeftWidth) + " left", 1});
    }
    constexpr int kLeastBar = 10;  // inside the brackets
    for (;;) {
        std::string text;
        for (const auto& f : fields) text += "  " + f.text;
        const int barRoom = room - static_cast<int>(text.size()) - 2;
        if (barRoom >= kLeastBar || fields.size() == 1) {
            if (barRoom < 3) return text.substr(2, static_cast<std::size_t>(room));
            const int filled = static_cast<int>(barRoom * part);
            return "[" + std::string(static_cast<std::size_t>(filled), '#') +
                   std::string(static_cast<std::size_t>(barRoom - filled), ' ') + "]" + text;
        }
        fields.erase(std::min_element(fields.begin(), fields.end(),
                                      [](const Field& a, const Field& b) { return a.keep < b.keep; }));
    }
}

bool RedrawsInPlace(const char* term) { return term && *term && std::string(term) != "dumb"; }

ProgressBar::ProgressBar(std::FILE* out, std::function<int()> columns, std::chrono::milliseconds every, bool inPlace)
    : out_(out),
      width_(std::move(columns)),
      inPlace_(inPlace),
      every_(every),
      start_(std::chrono::steady_clock::now()) {
    if (!out_ || !inPlace_) return;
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
    if (!inPlace_) {
        // One line a phase, for a log or a terminal without cursor control: its last state, as
        // it ends or, when its end was thinned out of the reports, as the next phase begins.
        if (phase != pendingPhase_) WritePending();
        if (phase == ended_) return;
        pending_ = BarLine(80, p, elapsed, phase);
        pendingPhase_ = phase;
        if (ends) WritePending();
        return;
    }
    const std::string line = BarLine(columns_ > 0 ? columns_ : 80, p, elapsed, phase);
    if (line.empty()) return;
    // Cleared to the end: a line drawn before a resize may be longer.
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    std::fflush(out_);
    shown_ = true;
    drawn_ = now;
}

void ProgressBar::WritePending() {
    if (!pending_.empty() && pendingPhase_ != ended_) {
        std::fprintf(out_, "%s\n", pending_.c_str());
        std::fflush(out_);
        ended_ = pendingPhase_;
    }
    pending_.clear();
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
