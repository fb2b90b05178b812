// SPDX-License-Identifier: MIT
// The module on a system whose calls fail where a healthy disk never does: every failure is
// named for the member and the call, and leaves nothing in the destination, whichever way the
// member was decoded and whether its file was created by name or named when whole.

#include "FaultySystem.h"

#include "dunzip/Perform.h"
#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vok::test;
using dunzip_internal::Action;
using dunzip_internal::Outcome;
using dunzip_internal::Perform;
using dunzip_internal::Request;
using dunzip_internal::Status;

namespace {

constexpr std::size_t kMB = std::size_t{1} << 20;

// Numbered words, so a chunk lost or written twice shows; seed tells two members apart.
std::string Words(std::size_t size, unsigned seed) {
    std::string s;
    s.reserve(size + 16);
    for (unsigned i = 0; s.size() < size; ++i) s += std::to_string(i * 7919u + seed) + (i % 13 ? " " : "\n");
    s.resize(size);
    return s;
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Where the unreadable bytes lie in the archive.
enum class Where { none, deflatedData, storedData };

// How the members are decoded: deflated ones whole (libdeflate), streamed (ISA-L) or on
// several threads; the stored one is copied by the system.
struct How {
    std::uint64_t wholeLimit = 0, parallelLimit = 0;
};
constexpr How kWhole{}, kStreamed{1, 0}, kParallel{1, 1};

struct FaultCase {
    const char* label;
    Status status;
    std::string error;  // {dest} stands for the destination
    std::vector<Fault> faults;
    How how = kWhole;
    Where unreadable = Where::none;
    std::optional<bool> flushReportsErrors = {};
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

const std::string kEio = "Input/output error";

const FaultCase kFaultCases[] = {
    {"WriteErrorInflatingWhole", Status::writeFailed, "writing a.txt failed: " + kEio, {{Call::write, "a.txt"}}},
    {"WriteErrorOnTheChunkWriterThread",
     Status::writeFailed,
     "writing big.bin failed: " + kEio,
     {{Call::write, "big.bin", EIO, kMB}},
     kStreamed},
    {"FullDiskOnSeveralThreads",
     Status::noSpace,
     "writing big.bin failed: No space left on device",
     {{Call::write, "big.bin", ENOSPC, kMB}},
     kParallel},
    {"QuotaWhileCopying",
     Status::noSpace,
     "writing stored.bin failed: Disk quota exceeded",
     {{Call::copy, "stored.bin", EDQUOT}}},
    {"ReadingBackACopyFails",
     Status::writeFailed,
     "reading back stored.bin failed: " + kEio,
     {{Call::readBack, "stored.bin"}}},
    {"ArchiveUnreadableInflatingWhole",
     Status::damaged,
     "the member big.bin is damaged (the archive cannot be read)",
     {},
     kWhole,
     Where::deflatedData},
    {"ArchiveUnreadableWhileStreaming",
     Status::damaged,
     "the member big.bin is damaged (the archive cannot be read)",
     {},
     kStreamed,
     Where::deflatedData},
    {"ArchiveUnreadableOnSeveralThreads",
     Status::damaged,
     "the member big.bin is damaged (the archive cannot be read)",
     {},
     kParallel,
     Where::deflatedData},
    {"ArchiveEndsWhileCopying",
     Status::damaged,
     "the member stored.bin is damaged (the archive cannot be read)",
     {},
     kWhole,
     Where::storedData},
    {"FileCannotBeCreated",
     Status::writeFailed,
     "creating big.bin failed: Too many open files",
     {{Call::create, "big.bin", EMFILE}}},
    {"TimeCannotBeSet",
     Status::writeFailed,
     "setting the time of a.txt failed: Operation not permitted",
     {{Call::setTime, "a.txt", EPERM}}},
    {"NameCannotBeGiven",
     Status::writeFailed,
     "creating a.txt failed: Too many links",
     {{Call::publish, "a.txt", EMLINK}}},
    {"DeferredWriteErrorAtClose", Status::writeFailed, "writing a.txt failed: " + kEio, {{Call::close, "a.txt"}}},
    {"FlushOfTheFileSystemFails",
     Status::writeFailed,
     "flushing {dest} failed: " + kEio,
     {{Call::flushFileSystem, ""}}},
    {"FullDiskWhileFlushing",
     Status::noSpace,
     "flushing {dest} failed: No space left on device",
     {{Call::flushFileSystem, "", ENOSPC}}},
    {"FlushOfTheNamesFails", Status::writeFailed, "flushing {dest} failed: " + kEio, {{Call::flushNames, ""}}},
    {"OldKernelFlushOfOneFileFails",
     Status::writeFailed,
     "flushing big.bin failed: " + kEio,
     {{Call::flush, "big.bin"}},
     kWhole,
     Where::none,
     false},
};

class ModuleOnFaultySystem : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dest);
        // The large members first: a small member's local header is read with the 64 KB after
        // it, which would reach the large members' unreadable bytes while planning.
        ZipBuilder()
            .Add("big.bin", Words(3 * kMB, 1))
            .Add("stored.bin", stored, false)
            .Add("a.txt", "a small member")
            .Write(archive);
    }

    // Bytes well inside a member's packed data, found by its local header's name or its data.
    FaultySystem::Range Inside(Where where) const {
        const std::string bytes = ReadFile(archive);
        const std::size_t at =
            where == Where::storedData ? bytes.find(stored.substr(0, 64)) + 2 * kMB : bytes.find("big.bin") + 200;
        return {at, at + 1};
    }

    Outcome Extract(FaultySystem& system, unsigned threads, const FaultCase& c) const {
        Request r;
        r.action = Action::extract;
        r.archive = archive.string();
        r.destination = dest.string();
        r.fileSpec = "*.*";
        r.threads = threads;
        r.wholeMemberLimit = c.how.wholeLimit;
        r.parallelMemberLimit = c.how.parallelLimit;
        return Perform(r, system);
    }

    TempDir tmp;
    fs::path archive = tmp / "backup.zip";
    fs::path dest = tmp / "dest";
    const std::string stored = Words(3 * kMB, 2);
};

class SystemFaults : public ModuleOnFaultySystem, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SystemFaults, AreNamedAndLeaveNothingBehind) {
    const FaultCase& c = GetParam();
    std::string error = c.error;
    if (const auto at = error.find("{dest}"); at != std::string::npos) error.replace(at, 6, dest.string());
    // One worker creates its files by name; three name each only when whole.
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << threads << " workers");
        FaultySystem system;
        system.faults = c.faults;
        system.flushReportsErrors = c.flushReportsErrors;
        if (c.unreadable != Where::none) system.unreadable = Inside(c.unreadable);

        const Outcome outcome = Extract(system, threads, c);

        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.error, error);
        EXPECT_EQ(outcome.files, 0u);
        EXPECT_TRUE(Snapshot(dest).empty());
        EXPECT_EQ(Entries(tmp.path()), (std::set<std::string>{"backup.zip", "dest"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Dunzip, SystemFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ModuleOnFaultySystem, ACopyTheSystemRefusesIsStreamedAndNotTriedAgain) {
    const std::string second = Words(2 * kMB, 3);
    ZipBuilder().Add("stored.bin", stored, false).Add("second.bin", second, false).Write(archive);
    FaultySystem system;
    system.faults = {{Call::copy, "", EXDEV}};

    const Outcome outcome = Extract(system, 1, {});

    ASSERT_EQ(outcome.status, Status::ok) << outcome.error;
    EXPECT_EQ(Snapshot(dest), (Tree{{"second.bin", second}, {"stored.bin", stored}}));
    EXPECT_EQ(system.Calls(Call::copy), 1);
}

// Before Linux 5.8 one flush of the file system does not report a file's write error.
TEST_F(ModuleOnFaultySystem, WhereTheFileSystemFlushHidesErrorsEachFileIsFlushed) {
    for (const bool reports : {true, false}) {
        SCOPED_TRACE(reports ? "errors reported" : "errors hidden");
        fs::remove_all(dest);
        fs::create_directory(dest);
        FaultySystem system;
        system.flushReportsErrors = reports;

        const Outcome outcome = Extract(system, 3, {});

        ASSERT_EQ(outcome.status, Status::ok) << outcome.error;
        EXPECT_EQ(Entries(dest), (std::set<std::string>{"a.txt", "big.bin", "stored.bin"}));
        EXPECT_EQ(system.Calls(Call::flush), reports ? 0 : 3);
        EXPECT_EQ(system.Calls(Call::flushFileSystem) > 0, reports);
        EXPECT_EQ(system.Calls(Call::flushNames), 1);
    }
}

}  // namespace
