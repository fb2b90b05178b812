// SPDX-License-Identifier: MIT
// The progress line: what it shows at each width, that it never reaches the last column, and
// the real program drawing it in a 40-column pseudo-terminal.

#include "cli/ProgressBar.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"
#include "prefs/LocalPrefs.h"

namespace vok {
namespace {

using cli::BarLine;

struct BarCase {
    const char* label;
    int columns;
    double elapsed;
    std::string line;
};

// 190 of 500 MB after 2 s: 95 MB/s, 3 s left.
const BarCase kBarCases[] = {
    {"Wide", 80, 2.0, "[###########                   ]   38%  190.0/500.0 MB    95.0 MB/s   0:03 left"},
    {"FortyDropsRateAndTimeLeft", 40, 2.0, "[#####          ]   38%  190.0/500.0 MB"},
    {"NarrowKeepsThePercent", 20, 2.0, "[####       ]   38%"},
    {"TooNarrowForABar", 8, 2.0, " 38%"},
    {"NoRateYetKeepsItsPlace", 80, 0.2,
     "[###########                   ]   38%  190.0/500.0 MB    --.- MB/s   -:-- left"},
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.label; }

class Bar : public ::testing::TestWithParam<BarCase> {};

TEST_P(Bar, ShowsWhatFits) {
    const BarCase& c = GetParam();
    EXPECT_EQ(BarLine(c.columns, {10, 30, 190000000, 500000000}, c.elapsed), c.line);
}

INSTANTIATE_TEST_SUITE_P(Cli, Bar, ::testing::ValuesIn(kBarCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(BarWidth, NeverReachesTheLastColumn) {
    for (int columns = 0; columns <= 200; ++columns)
        for (const std::uint64_t done : {0ull, 1ull, 499999999ull, 500000000ull})
            for (const double elapsed : {0.0, 1.0, 1e5}) {
                const std::string line = BarLine(columns, {0, 1, done, 500000000}, elapsed);
                EXPECT_LE(static_cast<int>(line.size()), std::max(0, columns - 1)) << columns << " " << line;
            }
    EXPECT_EQ(BarLine(80, {0, 0, 0, 0}, 1.0), "") << "nothing to show for an empty total";
}

// A terminal made narrower during a run: the next drawing fits the new width and clears
// what the wider one left.
TEST(BarResize, FollowsTheTerminalAfterSigwinch) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    int width = 80;
    {
        cli::ProgressBar bar(
            out, [&width] { return width; }, std::chrono::milliseconds(0));
        bar.Show({1, 4, 100000000, 400000000});
        width = 30;
        bar.Show({2, 4, 200000000, 400000000});  // not yet told of the resize
        std::raise(SIGWINCH);
        bar.Show({3, 4, 300000000, 400000000});
    }
    std::rewind(out);
    std::string drawn;
    for (int c; (c = std::fgetc(out)) != EOF;) drawn += static_cast<char>(c);
    std::fclose(out);
    std::vector<std::string> lines;
    for (std::size_t at = 0; (at = drawn.find('\r', at)) != std::string::npos; ++at)
        lines.push_back(drawn.substr(at + 1, drawn.find("\033[K", at) - at - 1));
    ASSERT_EQ(lines.size(), 4u) << "three drawings and the clearing at the end";
    EXPECT_EQ(lines[0].size(), 79u) << lines[0];
    EXPECT_EQ(lines[1].size(), 79u) << lines[1];
    EXPECT_LE(lines[2].size(), 29u) << lines[2];
    EXPECT_NE(lines[2].find("75%"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "");
}

// A report per file must not mean a drawing per file: within a phase one an interval, but
// the first drawing of each phase and its end are never left out.
// Over a whole phase, the rate becoming known included, the line keeps its width and each
// field its column; from 60 columns it tells the time left.
TEST(BarWidth, StaysPutThroughAPhase) {
    for (const int columns : {60, 80, 120}) {
        std::set<std::size_t> widths, phaseColumns;
        for (std::uint64_t done = 0; done <= 500000000; done += 25000000)
            for (const double elapsed : {0.1, 2.0, 30.0}) {
                const std::string line =
                    BarLine(columns, {done / 1000000, 500, done, 500000000}, elapsed, "extracting");
                widths.insert(line.size());
                phaseColumns.insert(line.find("extracting"));
                if (elapsed > 1 && done > 0) {
                    EXPECT_NE(line.find(" left"), std::string::npos) << columns << ": " << line;
                }
            }
        EXPECT_EQ(widths.size(), 1u) << columns;
        EXPECT_EQ(phaseColumns.size(), 1u) << columns;
    }
}

// The flush is one step with nothing to count.
TEST(BarLine, CountsNoFilesInASingleStep) {
    EXPECT_EQ(BarLine(60, {0, 1, 0, 0}, 1.0, "flushing"), "[" + std::string(39, ' ') + "]    0%  flushing  ");
    EXPECT_EQ(BarLine(60, {1, 1, 0, 0}, 1.0, "flushing"), "[" + std::string(39, '#') + "]  100%  flushing  ");
}

TEST(BarRedraw, ThinsOutAPhaseButDrawsEachStartAndEnd) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        cli::ProgressBar bar(
            out, [] { return 80; }, std::chrono::hours(1));
        for (std::uint64_t i = 0; i <= 1000; ++i) bar.Show({i, 1000, 0, 0}, "placing");
        for (std::uint64_t i = 0; i < 500; ++i) bar.Show({i, 1000, 0, 0}, "deleting");
    }
    std::rewind(out);
    std::string drawn;
    for (int c; (c = std::fgetc(out)) != EOF;) drawn += static_cast<char>(c);
    std::fclose(out);
    std::vector<std::string> lines;
    for (std::size_t at = 0; (at = drawn.find('\r', at)) != std::string::npos; ++at)
        lines.push_back(drawn.substr(at + 1, drawn.find("\033[K", at) - at - 1));
    ASSERT_EQ(lines.size(), 4u) << drawn;
    EXPECT_NE(lines[0].find("placing        0/1000 files"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("placing     1000/1000 files"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("deleting       0/1000 files"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "") << "cleared at the end";
}

// A user's folders in tmp: the aliases file, the preferences table and backup.zip of 50 files.
void MakeWorld(const test::TempDir& tmp) {
    test::WriteFile(tmp / "aliases.ini", "[UserData]\nPATH=" + (tmp / "DATA").string() +
                                             "\n[LOCALDATA]\nPATH=" + (tmp / "local").string() + "\n");
    RealFileSystem files;
    CreatePrefsTableIfMissing(files, tmp / "local");
    test::ZipBuilder zip;
    for (int i = 0; i < 50; ++i)
        zip.Add(std::to_string(i) + ".bin", std::string(400000, static_cast<char>('a' + i % 26)));
    zip.Write(tmp / "backup.zip");
}

// What vok-restore ARGS (over tmp's world) draws on a terminal of the given width and TERM
// (nullptr: unset); status gets its exit status.
std::string OnATerminal(const test::TempDir& tmp, int columns, const std::vector<std::string>& args, int& status,
                        const char* term = "xterm-256color") {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) return {};
    if (pid == 0) {
        setenv("VOK_ALIASES", (tmp / "aliases.ini").c_str(), 1);
        if (term)
            setenv("TERM", term, 1);
        else
            unsetenv("TERM");
        std::vector<char*> argv{const_cast<char*>(VOK_CLI_PATH)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VOK_CLI_PATH, argv.data());
        _exit(127);
    }
    std::string screen;
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, static_cast<std::size_t>(n));
    waitpid(pid, &status, 0);
    close(terminal);
    return screen;
}

// The bar's drawings on a screen, in order, each without the clearing after it.
std::vector<std::string> Drawings(const std::string& screen) {
    std::vector<std::string> drawn;
    std::size_t start = 0;
    for (std::size_t at; (at = screen.find_first_of("\r\n", start)) != std::string::npos || start < screen.size();) {
        if (at == std::string::npos) at = screen.size();
        std::string piece = screen.substr(start, at - start);
        start = at + 1;
        if (piece.find('%') == std::string::npos) continue;
        if (const auto clear = piece.find("\033[K"); clear != std::string::npos) piece.erase(clear);
        drawn.push_back(piece);
    }
    return drawn;
}

// The real program on a terminal 40 columns wide: every drawing of the bar fits in 39.
TEST(BarOnATerminal, FitsFortyColumnsAndEndsItsLine) {
    test::TempDir tmp;
    MakeWorld(tmp);
    int status = 0;
    const std::string screen = OnATerminal(tmp, 40, {(tmp / "backup.zip").string()}, status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;

    const std::vector<std::string> drawn = Drawings(screen);
    EXPECT_GE(drawn.size(), 1u) << screen;
    for (const auto& piece : drawn) EXPECT_LE(piece.size(), 39u) << piece;
    // The bar is cleared before the summary, which starts a line of its own.
    EXPECT_NE(screen.find("\r\033[KRestored 50 files"), std::string::npos) << screen;
}

// Without Save Current Data over a folder of old files: each phase is drawn, in order, and
// the old files' own bar comes after the summary.
TEST(BarOnATerminal, NamesEveryPhaseAndDeletesAfterTheSummary) {
    test::TempDir tmp;
    MakeWorld(tmp);
    std::filesystem::create_directories(tmp / "DATA");
    for (int i = 0; i < 200; ++i) test::WriteFile(tmp / "DATA" / ("old" + std::to_string(i)), "old");
    int status = 0;
    const std::string screen = OnATerminal(tmp, 100, {"-d", (tmp / "backup.zip").string()}, status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;

    std::vector<std::string> phases;
    for (const auto& piece : Drawings(screen))
        for (const char* phase : {"extracting", "flushing", "moving out", "placing", "deleting"})
            if (piece.find(std::string("  ") + phase) != std::string::npos &&
                (phases.empty() || phases.back() != phase))
                phases.emplace_back(phase);
    EXPECT_EQ(phases, (std::vector<std::string>{"extracting", "flushing", "moving out", "placing", "deleting"}))
        << screen;
    const auto summary = screen.find("Restored 50 files");
    ASSERT_NE(summary, std::string::npos) << screen;
    EXPECT_LT(summary, screen.find("deleting")) << screen;
    EXPECT_NE(screen.find("100%  deleting    200/200 files"), std::string::npos) << screen;
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp / "DATA"))
        left += entry.path().filename().string().rfind("old", 0) == 0;
    EXPECT_EQ(left, 0);
}

// What reaches a pseudo-terminal for each choice of --progress, -q and TERM.
struct ScreenCase {
    const char* label;
    std::vector<std::string> args;  // before the archive
    const char* term;               // nullptr: unset
    int code;
    bool escapes;  // any escape sequence on the screen
    int bars;      // drawings with a percent; -1: at least one
    bool summary;  // "Restored 50 files"
};

const ScreenCase kScreenCases[] = {
    {"AutoRedrawsOnXterm", {}, "xterm", 0, true, -1, true},
    {"AutoIsSilentOnDumb", {}, "dumb", 0, false, 0, true},
    {"AutoIsSilentWithoutTerm", {}, nullptr, 0, false, 0, true},
    // One plain line each for extracting and flushing; a new data folder has nothing to move.
    {"AlwaysOnDumbWritesALinePerStep", {"--progress=always"}, "dumb", 0, false, 2, true},
    {"NeverOnXterm", {"--progress=never"}, "xterm", 0, false, 0, true},
    {"QuietPrintsNothing", {"-q"}, "xterm", 0, false, 0, false},
    {"QuietAndAlways", {"--quiet", "--progress", "always"}, "dumb", 0, false, 0, false},
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.label; }

class Screen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(Screen, ShowsOnlyWhatWasAskedAndTheTerminalTakes) {
    const ScreenCase& c = GetParam();
    test::TempDir tmp;
    MakeWorld(tmp);
    std::vector<std::string> args = c.args;
    args.push_back((tmp / "backup.zip").string());
    int status = 0;
    const std::string screen = OnATerminal(tmp, 100, args, status, c.term);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code) << screen;
    EXPECT_EQ(screen.find('\033') != std::string::npos, c.escapes) << screen;
    const std::vector<std::string> drawn = Drawings(screen);
    if (c.bars < 0) {
        EXPECT_GE(drawn.size(), 1u) << screen;
    } else {
        EXPECT_EQ(drawn.size(), static_cast<std::size_t>(c.bars)) << screen;
    }
    EXPECT_EQ(screen.find("Restored 50 files") != std::string::npos, c.summary) << screen;
    if (!c.summary) {
        EXPECT_EQ(screen, "");
    }
    EXPECT_TRUE(std::filesystem::exists(tmp / "DATA" / "49.bin")) << "restored all the same";
}

INSTANTIATE_TEST_SUITE_P(Cli, Screen, ::testing::ValuesIn(kScreenCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vok
