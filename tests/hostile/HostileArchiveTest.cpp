// Hostile archives through the real restore: real folders, the real module, both settings of
// Save Current Data. A refused archive leaves the data folder byte-identical; a restored one
// leaves exactly its flat set of plain files, and nothing anywhere else.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "fixtures/Expect.h"
#include "fixtures/FixedClock.h"
#include "fixtures/Mount.h"
#include "fixtures/RawZip.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"
#include "platform/Errors.h"
#include "restore/RestoreProcedure.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::RawMember;
using test::Snapshot;
using test::ZipBuilder;
using test::ZipMember;
using Files = test::Tree;

using test::FixedClock;
using test::Link;

// Where a row's archive is written, and the folder no member may ever reach.
struct Places {
    fs::path archive, outside;
};

struct Row {
    const char* label;
    std::function<void(const Places&)> make;
    bool refused;
    const char* reason;       // refused: part of the message
    Files files = {};         // restored: the exact flat set
    std::vector<std::string> warnings = {};  // restored: exactly these
    bool smallDisk = false;   // the data folder on a 1 MB tmpfs
};

const std::string kHello = "Hello World\n";
const std::string kSkipped = "Skipped ";
const std::string kGif("\x47\x49\x46\x38\x37\x61\x05\x00\x05\x00\x80\x02\x00\x00\x00\x00\xff\xde\x00\x2c\x00\x00\x00\x00\x05"
                       "\x00\x05\x00\x00\x02\x08\x8c\x0f\x91\x67\xab\x0a\x52\x01\x00\x3b",
                       41);
const Files kEmptyModes = {{"file_400", ""}, {"file_640", ""}, {"file_666", ""}, {"file_755", ""}};
const Files kWindowsFlags = {{"plop.txt", ""}, {"file", ""}, {"file_hidden", ""}, {"file_ro", ""}, {"file_ro_hidden", ""}};

// An archive another tool wrote, as it is.
std::function<void(const Places&)> Shared(const char* file) {
    return [file](const Places& p) { fs::copy_file(fs::path(VOK_TEST_DATA) / file, p.archive); };
}

const Row kRows[] = {
    {"ParentTraversal",
     [](const Places& p) { ZipBuilder().Add("../../outside/up.txt", "up").Add("a/../../down.txt", "down").Write(p.archive); },
     false, "", {{"up.txt", "up"}, {"down.txt", "down"}}},
    {"AbsoluteName",
     [](const Places& p) { ZipBuilder().Add((p.outside / "abs.txt").string(), "abs").Write(p.archive); },
     false, "", {{"abs.txt", "abs"}}},
    {"DriveAndBackslashNames",
     [](const Places& p) {
         ZipBuilder().Add("C:\\Users\\x\\win.txt", "win").Add("..\\..\\back.txt", "back").Add("D:drive.txt", "drive").Write(p.archive);
     },
     false, "", {{"win.txt", "win"}, {"back.txt", "back"}, {"D:drive.txt", "drive"}}},
    {"NamesThatFlattenToNothing",
     [](const Places& p) {
         test::WriteRawZip(p.archive, {{"", "e"}, {".", "d"}, {"..", "p"}, {"x/.", "xd"}, {"y\\..", "yp"},
                                       {"dir/", ""}, {"win\\", ""}, {"ok.txt", "ok"}});
     },
     false, "", {{"ok.txt", "ok"}},
     {kSkipped + ": its name has no file part", kSkipped + ".: its name has no file part",
      kSkipped + "..: its name has no file part", kSkipped + "x/.: its name has no file part",
      kSkipped + "y\\..: its name has no file part"}},
    {"OnlyNamesThatFlattenToNothing",
     [](const Places& p) { test::WriteRawZip(p.archive, {{"..", "p"}, {"a/", ""}}); },
     true, "it holds no files"},
    // libzip reads a NUL inside a stored name as a space, so the name stays one harmless file name.
    {"NulInsideAName",
     [](const Places& p) { test::WriteRawZip(p.archive, {{std::string("bad\0/../name.txt", 16), "nul"}, {"ok.txt", "ok"}}); },
     false, "", {{"name.txt", "nul"}, {"ok.txt", "ok"}}},
    {"SymbolicLinkMember",
     [](const Places& p) { ZipBuilder().Add(Link("link", (p.outside / "target").string())).Add("ok.txt", "ok").Write(p.archive); },
     false, "", {{"ok.txt", "ok"}}, {kSkipped + "link: symbolic links are not restored"}},
    {"LinkThenAFileOfTheSameName",
     [](const Places& p) {
         ZipBuilder().Add(Link("a/evil", p.outside.string())).Add("b/evil", "plain data").Write(p.archive);
     },
     false, "", {{"evil", "plain data"}}, {kSkipped + "a/evil: symbolic links are not restored"}},
    {"LinkByModeAndSpecialFiles",
     [](const Places& p) {
         test::WriteRawZip(p.archive, {{"ln", "/etc/passwd", {}, S_IFLNK | 0777}, {"fifo", "", {}, S_IFIFO | 0644},
                                       {"dev", "", {}, S_IFBLK | 0600}, {"setuid", "x", {}, S_IFREG | 04755}});
     },
     false, "", {{"setuid", "x"}},
     {kSkipped + "ln: symbolic links are not restored", kSkipped + "fifo: it is not a regular file",
      kSkipped + "dev: it is not a regular file"}},
    {"DuplicatesAfterFlattening",
     [](const Places& p) {
         ZipBuilder().Add("a/same.txt", "first").Add("b\\same.txt", "second").Add("same.txt", "third").Write(p.archive);
     },
     false, "", {{"same.txt", "first"}},
     {kSkipped + "b\\same.txt: a member of the same name was restored first",
      kSkipped + "same.txt: a member of the same name was restored first"}},
    {"ExactDuplicateEntries",
     [](const Places& p) { test::WriteRawZip(p.archive, {{"twice.txt", "first"}, {"twice.txt", "second"}}); },
     false, "", {{"twice.txt", "first"}}, {kSkipped + "twice.txt: a member of the same name was restored first"}},
    // Restoring nothing would wipe the data folder.
    {"EmptyArchive", [](const Places& p) { test::WriteRawZip(p.archive, {}); }, true, "it holds no files"},
    {"OnlyFolders", [](const Places& p) { ZipBuilder().Directory("a/").Directory("a/b/").Write(p.archive); }, true,
     "it holds no files"},
    {"EncryptedMember",
     [](const Places& p) {
         ZipMember m;
         m.name = "secret.txt";
         m.content = "secret";
         m.password = "pw";
         ZipBuilder().Add("plain.txt", "plain").Add(m).Write(p.archive);
     },
     true, "the member secret.txt needs a password"},
    {"CrcMismatchInTheLastMember",
     [](const Places& p) {
         ZipBuilder zip;
         for (int i = 0; i < 20; ++i) zip.Add("good" + std::to_string(i) + ".txt", "good " + std::to_string(i));
         zip.Add("last.txt", "the last member, whose bytes get damaged", false).Write(p.archive);
         test::CorruptFirst(p.archive, "the last member, whose bytes get damaged");
     },
     true, "the member last.txt is damaged (CRC error)"},
    {"RealSizeAboveTheStatedSize",
     [](const Places& p) {
         test::WriteRawZip(p.archive, {{"a.txt", "good"}, {"grows.bin", std::string(300000, 'g'), 10u, S_IFREG | 0644, true}});
     },
     true, "the member grows.bin is damaged (it holds more than its stated 10 bytes)"},
    {"RealSizeBelowTheStatedSize",
     [](const Places& p) {
         test::WriteRawZip(p.archive, {{"a.txt", "good"}, {"short.bin", "short", 5000u, S_IFREG | 0644, true}});
     },
     true, "the member short.bin is damaged (it holds 5 of its stated 5000 bytes)"},
    {"TruncatedArchive",
     [](const Places& p) {
         ZipBuilder().Add("a.bin", std::string(100000, 'a'), false).Add("b.bin", std::string(100000, 'b'), false).Write(p.archive);
         test::Truncate(p.archive, 150000);
     },
     true, "it is not a readable zip archive"},
    {"NotAZipAtAll", [](const Places& p) { test::WriteFile(p.archive, "PK\x03\x04 but nothing after it"); }, true,
     "it is not a readable zip archive"},
    {"AMemberClaimingATerabyte",
     [](const Places& p) {
         test::WriteRawZip(p.archive, {{.name = "small.txt", .data = "small", .deflate = true},
                                       {.name = "huge.bin", .data = "tiny", .statedSize = 1ull << 40, .deflate = true,
                                        .zip64 = true}});
     },
     true, "it needs 1048577 MB but only"},
    {"TotalSizeAboveTheFreeSpace",
     [](const Places& p) {
         ZipBuilder().Add("a.bin", std::string(700 * 1024, 'a')).Add("b.bin", std::string(700 * 1024, 'b')).Write(p.archive);
     },
     true, "MB are free in", {}, {}, true},
    {"Zip64Records",
     [](const Places& p) {
         test::WriteRawZip(p.archive, {{.name = "one.txt", .data = "one", .deflate = true, .zip64 = true},
                                       {.name = "dir/two.txt", .data = "two", .deflate = true, .zip64 = true}});
     },
     false, "", {{"one.txt", "one"}, {"two.txt", "two"}}},
    {"DataDescriptors",
     [](const Places& p) {
         test::WriteRawZip(p.archive, {{.name = "one.txt", .data = "one", .deflate = true, .descriptor = true},
                                       {.name = "d/two.txt", .data = std::string(70000, 't'), .deflate = true,
                                        .descriptor = true}});
     },
     false, "", {{"one.txt", "one"}, {"two.txt", std::string(70000, 't')}}},
    {"Zip64WithDataDescriptors",
     [](const Places& p) {
         test::WriteRawZip(p.archive, {{.name = "one.txt", .data = "one", .deflate = true, .zip64 = true, .descriptor = true},
                                       {.name = "two.txt", .data = "two", .deflate = true, .zip64 = true, .descriptor = true}});
     },
     false, "", {{"one.txt", "one"}, {"two.txt", "two"}}},
    {"NameLongerThanTheFileSystemAllows",
     [](const Places& p) { ZipBuilder().Add("ok.txt", "ok").Add(std::string(300, 'n') + ".txt", "long").Write(p.archive); },
     true, "File name too long"},

    // Made by other tools.
    {"Shared_AllStream", Shared("made-by-tools/all-stream.zip"), false, "", {{"Hello.txt", kHello}, {"smile.gif", kGif}}},
    {"Shared_7Zip", Shared("made-by-tools/all.7zip.zip"), false, "", {{"Hello.txt", kHello}, {"smile.gif", kGif}}},
    {"Shared_WindowsFolders", Shared("made-by-tools/all.windows.zip"), false, "", {{"Hello.txt", kHello}, {"smile.gif", kGif}}},
    {"Shared_Backslash", Shared("made-by-tools/backslash.zip"), false, "", {{"lo.txt", kHello}}},
    {"Shared_DataDescriptor", Shared("made-by-tools/data_descriptor.zip"), false, "", {{"Hello.txt", kHello}}},
    {"Shared_Zip64", Shared("made-by-tools/zip64.zip"), false, "", {{"Hello.txt", kHello}}},
    {"Shared_LinuxArk", Shared("made-by-tools/linux_ark.zip"), false, "", kEmptyModes},
    {"Shared_MacFinder", Shared("made-by-tools/mac_finder.zip"), false, "", kEmptyModes},
    {"Shared_SlashesIzarc", Shared("made-by-tools/slashes_and_izarc.zip"), false, "", {{"Hello.txt", "Hello world\r\n"}}},
    {"Shared_WindowsCompressedFolders", Shared("made-by-tools/windows_compressed_folders.zip"), false, "", kWindowsFlags,
     {kSkipped + "dir_hidden/plop.txt: a member of the same name was restored first"}},
    {"Shared_WindowsIzarc", Shared("made-by-tools/windows_izarc.zip"), false, "", kWindowsFlags,
     {kSkipped + "dir_hidden/plop.txt: a member of the same name was restored first"}},
    {"Shared_WinrarUtf8Name", Shared("made-by-tools/winrar_utf8_in_name.zip"), false, "",
     {{"\xE2\x82\xAC" "15.txt", "\xE2\x82\xAC" "15\n"}}},
    {"Shared_Traversal", Shared("hostile/traversal.zip"), false, "", {{"traverse", "content\n"}, {"absolute", "content\n"}}},
    {"Shared_CrcMismatch", Shared("hostile/crc32-mismatch.zip"), true, "the member Hello.txt is damaged (CRC error)"},
    {"Shared_Encrypted", Shared("hostile/encrypted.zip"), true, "the member Hello.txt needs a password"},
    {"Shared_Empty", Shared("hostile/empty.zip"), true, "it holds no files"},
    {"Shared_Symlinks", Shared("hostile/symlinks.zip"), true, "it holds no files"},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.label; }

class HostileRestore : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(places.outside); }

    fs::path app() const { return world.app(); }
    fs::path data() const { return world.data(); }

    void MakeCurrentData() {
        world.MakeCurrentData();
        test::WriteFile(data() / "ok.txt", "old ok");
    }

    RestoreOutcome Restore(bool save) {
        const AliasRegistry aliases = world.Aliases();
        TTable prefs(aliases, fs_);
        prefs.Open();
        prefs.Edit();
        prefs.SetZipFile(places.archive.string());
        TUnzipFile unzip(VOK_MODULE_PATH);
        const RestoreContext context{prefs, aliases, fs_, clock_, unzip, nullptr, NativePathStyle};
        return RestoreNow(context, save);
    }

    // Both settings of the check box, each from the same current data.
    void CheckBoth(const Row& row) {
        row.make(places);
        for (const bool save : {true, false}) {
            SCOPED_TRACE(save ? "save current data" : "without saving");
            fs::create_directories(app());
            for (const auto& e : fs::directory_iterator(app())) fs::remove_all(e.path());
            MakeCurrentData();
            Check(row, save);
        }
    }

    void Check(const Row& row, bool save) {
        const Files before = Snapshot(data());
        const Files beside = world.Beside();
        RestoreOutcome out;
        const auto failure = test::Thrown<Exception>([&] { out = Restore(save); });
        const std::string error = failure ? failure->Message() : "";
        EXPECT_TRUE(Snapshot(places.outside).empty()) << "a member reached outside the data folder";
        if (row.refused) {
            EXPECT_NE(error.find(row.reason), std::string::npos) << "refusal: " << error;
            EXPECT_EQ(error.rfind("Cannot restore from " + places.archive.string() + ": ", 0), 0u) << error;
            EXPECT_EQ(test::TreeDiff(world.Beside(), beside), "") << "the data folder and its siblings changed";
            return;
        }
        ASSERT_EQ(error, "") << "restored archive refused";
        Files expected = row.files;
        if (!save) expected.insert({{"sub", "<dir>"}, {"sub/keep.txt", "kept"}});
        EXPECT_EQ(test::TreeDiff(Snapshot(data()), expected), "");
        EXPECT_EQ(out.warnings, row.warnings);
        std::set<std::string> siblings;
        for (const auto& e : fs::directory_iterator(app())) siblings.insert(e.path().filename().string());
        const std::string lock = world.lock().filename().string();
        if (save) {
            EXPECT_EQ(siblings, (std::set<std::string>{lock, "DATA", "UD061924140509"}));
            EXPECT_EQ(test::TreeDiff(Snapshot(app() / "UD061924140509"), before), "") << "the saved data is whole";
        } else {
            EXPECT_EQ(siblings, (std::set<std::string>{lock, "DATA"}));
        }
        // Plain files only: no link, no second name, no execute or set-id bit.
        for (const auto& [name, content] : row.files) {
            struct stat st {};
            ASSERT_EQ(::lstat((data() / name).c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(st.st_nlink, 1u) << name;
            EXPECT_EQ(st.st_mode & 07111, 0u) << name;
        }
    }

    test::UserWorld world;
    Places places{world.archive(), world.root() / "outside"};
    RealFileSystem fs_;
    FixedClock clock_;
};

class HostileArchive : public HostileRestore, public ::testing::WithParamInterface<Row> {};

TEST_P(HostileArchive, IsRefusedWholeOrRestoredAsItsExactFlatSet) {
    const Row& row = GetParam();
    std::unique_ptr<test::TmpfsMount> small;
    if (row.smallDisk) {
        small = std::make_unique<test::TmpfsMount>(app(), "size=1m");
        if (!small->mounted()) GTEST_SKIP() << test::WhyNoMount(*small);
    }
    CheckBoth(row);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileArchive, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.label); });

// Several central entries pointing at one member's data: the overlapping-member zip bomb of
// CVE-2019-13232, where a few kilobytes expand to far more than the archive could hold. It is
// refused whole, as Info-ZIP does.
TEST_F(HostileRestore, OverlappingMembersAreRefused) {
    CheckBoth({"OverlappingMembers",
               [](const Places& p) {
                   std::vector<RawMember> entries = {
                       {.name = "bomb-0.bin", .data = std::string(64 * 1024, 'z'), .deflate = true}};
                   for (std::size_t i = 1; i < 8; ++i)
                       entries.push_back(
                           {.name = "bomb-" + std::to_string(i) + ".bin", .data = "", .deflate = true, .sharesDataOf = 0});
                   test::WriteRawZip(p.archive, entries);
               },
               true, "overlap"});
}

}  // namespace
}  // namespace vok
