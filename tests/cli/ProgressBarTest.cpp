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
    {"Wide", 80, 2.0, "[############                     ]   38%  190.0/500.0 MB  95.0 MB/s  0:03 left"},
    {"FortyDropsRateAndTimeLeft", 40, 2.0, "[#####          ]   38%  190.0/500.0 MB"},
    {"NarrowKeepsThePercent", 20, 2.0, "[####       ]   38%"},
    {"TooNarrowForABar", 8, 2.0, " 38%"},
    {"NoRateInTheFirstMoments", 80, 0.2, "[" + std::string(20, '#') + std::string(35, ' ') + "]   38%  190.0/500.0 MB"},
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

// The real program on a terminal 40 columns wide: every drawing of the bar fits in 39.
TEST(BarOnATerminal, FitsFortyColumnsAndEndsItsLine) {
    test::TempDir tmp;
    test::WriteFile(tmp / "aliases.ini", "[UserData]\nPATH=" + (tmp / "DATA").string() +
                                             "\n[LOCALDATA]\nPATH=" + (tmp / "local").string() + "\n");
    RealFileSystem files;
    CreatePrefsTableIfMissing(files, tmp / "local");
    test::ZipBuilder zip;
    for (int i = 0; i < 50; ++i) zip.Add(std::to_string(i) + ".bin", std::string(400000, 'a' + i % 26));
    zip.Write(tmp / "backup.zip");

    winsize size{};
    size.ws_col = 40;
    size.ws_row = 24;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("VOK_ALIASES", (tmp / "aliases.ini").c_str(), 1);
        execl(VOK_CLI_PATH, VOK_CLI_PATH, (tmp / "backup.zip").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;

    int drawn = 0;
    std::size_t start = 0;
    for (std::size_t at; (at = screen.find_first_of("\r\n", start)) != std::string::npos || start < screen.size();) {
        if (at == std::string::npos) at = screen.size();
        std::string piece = screen.substr(start, at - start);
        start = at + 1;
        if (piece.find('%') == std::string::npos) continue;
        if (const auto clear = piece.find("\033[K"); clear != std::string::npos) piece.erase(clear);
        ++drawn;
        EXPECT_LE(piece.size(), 39u) << piece;
    }
    EXPECT_GE(drawn, 1) << screen;
    // The bar is cleared before the summary, which starts a line of its own.
    EXPECT_NE(screen.find("\r\033[KRestored 50 files"), std::string::npos) << screen;
}

}  // namespace
}  // namespace vok
