// SPDX-License-Identifier: MIT
// The unzip component driving the real extraction module over real archives and folders.

#include "platform/UnzipFile.h"

#include "dunzip/dunzip.h"
#include "fixtures/Process.h"
#include "fixtures/RawZip.h"
#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"
#include "platform/Errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cctype>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace vok;
using namespace vok::test;
using ::testing::HasSubstr;

namespace {

// Drives the unzip component, and the shared library under it, over real archives and compares the
// resulting folder tree, status, counts and messages with exact expectations. A typical test
// writes an archive into a fresh temporary folder, damages it or changes the request if the case
// asks for that, runs, and then looks at what is on disk. Tables of cases feed the parameterised
// tests; their lambdas prepare the input, and a snapshot meant to prove that nothing changed has
// to be taken after them and before the run. The helpers go through TUnzipFile, while Module calls
// the C entry directly to choose the number of workers and the limit between whole and streamed
// decoding. The content helpers are deterministic, so a test can generate the same bytes once for
// the archive and once for the expectation.
constexpr std::size_t kKB = 1024, kMB = kKB * 1024;

using Files = std::map<std::string, std::string>;
using Warnings = std::vector<std::string>;

// Deflated data of another last byte than data, whose CRC the records state: a size that
// differs from the stated one is then not confirmed, and the member is damaged.
std::string Unconfirmed(std::string data) {
    // The data must hold at least one byte, since back() on an empty string is undefined. Flipping
    // the lowest bit keeps the length: "twelve bytes" ends in s (0x73) and becomes "twelve byter"
    // (0x72), still 12 bytes, so size and CRC can be wrong independently.
    data.back() = static_cast<char>(data.back() ^ 1);
    return DeflateInStoredBlocks(data);
}

// A good member, then short.txt: deflated, its data ends 88 bytes before its stated size.
void WriteDeflatedShorterThanStated(const fs::path& archive) {
    // The good member comes first so that an extraction may already have written a.txt when it
    // meets the bad one. The error text expected for this archive is "it holds 12 of its stated
    // 100 bytes".
    WriteRawZip(archive, {{"a.txt", "good"},
                          {.name = "short.txt",
                           .data = "twelve bytes",
                           .statedSize = 100u,
                           .packed = Unconfirmed("twelve bytes"),
                           .method = 8}});
}

// A good member, then b.txt: stored, one byte of its data flipped, so only its CRC tells.
void WriteStoredWithAFlippedByte(const fs::path& archive) {
    // Passing false keeps both members uncompressed. The payload then stands in the archive as
    // plain text, which is what lets the next step find it by searching for those words.
    ZipBuilder().Add("a.txt", "good", false).Add("b.txt", "payload that flips", false).Write(archive);
    CorruptFirst(archive, "payload that flips");
}

// A new component is built for each call, so no option set by one test reaches another. The file
// spec is set on the component because the request built here carries just the action and the two
// paths.
UnzipResult Extract(const fs::path& archive, const fs::path& destination, const std::string& fileSpec = "*.*",
                    std::vector<UnzipProgress>* progress = nullptr) {
    TUnzipFile unzip(VOK_MODULE_PATH);
    unzip.lpszFileSpec = fileSpec;
    UnzipRequest request{TUnzipFile::ExtractAction, archive.string(), destination.string()};
    // The lambda copies the pointer, not the vector, so the caller's vector has to outlive Run.
    // With a null pointer the request keeps an empty callback, which also covers running without
    // progress reports.
    if (progress) request.progress = [progress](const UnzipProgress& p) { progress->push_back(p); };
    return unzip.Run(request);
}

// The names directly in a folder, so a test sees anything written beside the destination.
std::set<std::string> Entries(const fs::path& folder) {
    // A directory iterator returns names in no defined order, so they go into a set that compares
    // equal whatever the order. Subfolders are listed by name but not entered.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Gives each test its own temporary folder with an empty destination in it. The archive path is
// only a name at this point: a test has to write the file itself, and the missing-archive case
// relies on it not being there.
class DunzipTest : public ::testing::Test {
protected:
    // The destination has to exist before a run, because the module refuses a missing one as "is
    // not a folder" instead of creating it.
    void SetUp() override { fs::create_directory(dest); }

    // Must stay the first of the three members: members are initialised in declaration order and
    // the two paths below are built from this folder. It is also destroyed last.
    TempDir tmp;
    fs::path archive = tmp / "backup.zip";
    fs::path dest = tmp / "dest";
};

// --- names: flattening, skipping, first wins --------------------------------------------

struct NameCase {
    const char* label;
    // Used only while raw is empty. As soon as raw holds a member the test takes the byte-by-byte
    // writer and ignores this list, so a row fills one of the two.
    std::vector<ZipMember> built;  // written with libzip
    std::vector<RawMember> raw;    // written byte by byte, for what libzip will not write
    // Maps the flattened name to the content. Folder entries, links and later duplicates have no
    // entry here, because none of them may leave anything on disk.
    Files files;                   // besides keep.txt, which every archive holds last
    Warnings warnings;
};

ZipMember Folder(const std::string& name) {
    ZipMember m;
    m.name = name;
    m.kind = ZipMember::directory;
    return m;
}

// Rows give the stored name, what must be on disk and the exact warnings. For example "a\..\b" is
// cut at its last separator and becomes "b", while "x/.." leaves ".." as its last part, which is
// no file name, so the member is skipped with a warning. Folder entries are dropped without one.
const NameCase kNameCases[] = {
    {"ParentPrefix", {{"../x", "X"}}, {}, {{"x", "X"}}, {}},
    {"Absolute", {{"/abs", "A"}}, {}, {{"abs", "A"}}, {}},
    {"DriveAndBackslash", {{"C:\\x", "C"}}, {}, {{"x", "C"}}, {}},
    {"BackslashParentInside", {{"a\\..\\b", "B"}}, {}, {{"b", "B"}}, {}},
    {"FolderEntriesDropped", {Folder("dir/"), {"dir/f.txt", "F"}}, {}, {{"f.txt", "F"}}, {}},
    {"BackslashFolderName", {{"dir\\", ""}}, {}, {}, {}},
    {"EndsInParent", {{"x/..", "P"}}, {}, {}, {"Skipped x/..: its name has no file part"}},
    {"EndsInDot", {{"a/.", "D"}}, {}, {}, {"Skipped a/.: its name has no file part"}},
    {"BareParent", {{"..", "P"}}, {}, {}, {"Skipped ..: its name has no file part"}},
    {"EmptyName", {{"", "E"}}, {}, {}, {"Skipped : its name has no file part"}},
    {"DuplicateAfterFlattening",
     {{"a/x.txt", "first"}, {"b\\x.txt", "second"}},
     {},
     {{"x.txt", "first"}},
     {"Skipped b\\x.txt: a member of the same name was restored first"}},
    {"Symlink", {Link("link.txt", "/etc/passwd")}, {}, {}, {"Skipped link.txt: symbolic links are not restored"}},
    // A skipped link must not claim its name.
    {"SymlinkThenFileOfSameName",
     {Link("a/link.txt", "/etc/passwd"), {"b/link.txt", "data"}},
     {},
     {{"link.txt", "data"}},
     {"Skipped a/link.txt: symbolic links are not restored"}},
    {"FileThenSymlinkOfSameName",
     {{"a/link.txt", "data"}, Link("b/link.txt", "/etc/passwd")},
     {},
     {{"link.txt", "data"}},
     {"Skipped b/link.txt: symbolic links are not restored"}},
    {"ExactDuplicate",
     {},
     {{"same.txt", "first"}, {"same.txt", "second"}},
     {{"same.txt", "first"}},
     {"Skipped same.txt: a member of the same name was restored first"}},
    // What "mysqldump | zip backup.zip -" writes: the pipe's mode, and the data.
    {"FifoIsAPlainFileWithItsData", {}, {{"-", "dump", {}, S_IFIFO | 0644}}, {{"-", "dump"}}, {}},
    {"CharacterDeviceIsAPlainFile", {}, {{"null", "", {}, S_IFCHR | 0666}}, {{"null", ""}}, {}},
    {"SocketIsAPlainFile", {}, {{"sock", "s", {}, S_IFSOCK | 0666}}, {{"sock", "s"}}, {}},
    {"SymlinkByModeOnly",
     {},
     {{"ln", "/etc/passwd", {}, S_IFLNK | 0777}},
     {},
     {"Skipped ln: symbolic links are not restored"}},
    {"FolderByModeOnly", {}, {{"folder", "", {}, S_IFDIR | 0755}}, {}, {}},
};

// Rows print as their label, so test names stay readable.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

// Joins the folder fixture with a row of the table. Because DunzipTest already derives from
// testing::Test, the parameter comes through WithParamInterface and not through TestWithParam.
class NameRules : public DunzipTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameRules, WritesExactlyTheFlattenedFilesAndListsWhatItSkipped) {
    const NameCase& c = GetParam();
    if (c.raw.empty()) {
        ZipBuilder zip;
        for (const auto& m : c.built) zip.Add(m);
        // The extra member keeps rows whose own members are all skipped from ending as "it holds
        // no files". They can then succeed and show their warnings.
        zip.Add("keep.txt", "kept").Write(archive);
    } else {
        // The row is const and shared, so the list is copied before keep.txt is added to it.
        auto raw = c.raw;
        raw.push_back({"keep.txt", "kept"});
        WriteRawZip(archive, raw);
    }

    const UnzipResult r = Extract(archive, dest);

    ASSERT_TRUE(r.ok) << r.error;
    Files expected = c.files;
    expected["keep.txt"] = "kept";
    EXPECT_EQ(Snapshot(dest), expected);  // no folder, no link: every entry a plain file
    EXPECT_EQ(r.warnings, c.warnings);
    // Counts written files and not directory entries. In DuplicateAfterFlattening the archive
    // holds three members, but x.txt and keep.txt make two.
    EXPECT_EQ(r.files, expected.size());
    // Looks one level above the destination. A stored name such as "../x" that was taken literally
    // would land there as a third entry.
    EXPECT_EQ(Entries(tmp.path()), (std::set<std::string>{"backup.zip", "dest"}));
}

// The label becomes part of the test's name, and googletest accepts only letters, digits and
// underscores there and wants each name once within the suite. A new row has to follow that.
INSTANTIATE_TEST_SUITE_P(Dunzip, NameRules, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.label); });

// --- which members a file spec selects -----------------------------------------------------

struct SpecCase {
    const char* label;
    // Compared with the flattened name without regard to case: "b.*" selects the member stored as
    // dir/B.TXT.
    const char* fileSpec;
    std::set<std::string> names;
};

// All rows run over the same six members. With "?.txt" the name whose stem is a single three-byte
// UTF-8 character is selected, while ab.txt is not, since two characters stand before its dot. A
// match counted in bytes would lose the first of these.
const SpecCase kSpecCases[] = {
    // DOS reads *.* as every name, also the ones without a dot.
    {"StarDotStar", "*.*", {"README", "a.txt", "B.TXT", "ab.txt", "c.dat", "\xE2\x82\xAC.txt"}},
    {"Star", "*", {"README", "a.txt", "B.TXT", "ab.txt", "c.dat", "\xE2\x82\xAC.txt"}},
    {"ExtensionIgnoringCase", "*.TXT", {"a.txt", "B.TXT", "ab.txt", "\xE2\x82\xAC.txt"}},
    // One "?" is one character, also when it takes several bytes.
    {"QuestionMarkIsOneCharacter", "?.txt", {"a.txt", "B.TXT", "\xE2\x82\xAC.txt"}},
    {"MatchesTheFlattenedName", "b.*", {"B.TXT"}},
    {"StarInTheMiddle", "a*t", {"a.txt", "ab.txt"}},
};

// googletest finds PrintTo by argument-dependent lookup, so each overload has to stay in the
// namespace of its case type. Elsewhere it would be ignored and the row printed as raw bytes.
void PrintTo(const SpecCase& c, std::ostream* os) { *os << c.label; }

class FileSpec : public DunzipTest, public ::testing::WithParamInterface<SpecCase> {};

TEST_P(FileSpec, SelectsMatchingMembersOnly) {
    ZipBuilder()
        .Add("README", "r")
        .Add("a.txt", "a")
        .Add("dir/B.TXT", "b")
        .Add("ab.txt", "ab")
        .Add("c.dat", "c")
        .Add("\xE2\x82\xAC.txt", "euro")
        .Write(archive);

    const UnzipResult r = Extract(archive, dest, GetParam().fileSpec);

    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Entries(dest), GetParam().names);
    // Members that the spec leaves out are not reported as skipped. Warnings are kept for members
    // that were selected but could not be restored.
    EXPECT_TRUE(r.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Dunzip, FileSpec, ::testing::ValuesIn(kSpecCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A spec without a match ends as a failure with its own status, not as a success that wrote zero
// files, so a mistyped spec is noticed.
TEST_F(DunzipTest, SpecMatchingNothingIsRefusedAsHoldingNoFiles) {
    ZipBuilder().Add("a.txt", "a").Write(archive);
    const UnzipResult r = Extract(archive, dest, "*.zip");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, DUNZIP_NO_FILES);
    EXPECT_TRUE(Snapshot(dest).empty());
}

// --- streaming, times, progress -----------------------------------------------------------

// Numbered 4-byte words, so a chunk written twice, dropped or out of place shows.
std::string Counted(std::size_t size) {
    // Byte i belongs to word i / 4 and holds that number's byte i % 4, lowest first. Bytes 4 to 7
    // are 01 00 00 00, and word 257, at bytes 1028 to 1031, is 01 01 00 00. A size that is no
    // multiple of four just cuts the last word short.
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i / 4) >> (8 * (i % 4)));
    return s;
}

TEST_F(DunzipTest, WritesALargeMemberWithItsBytesTimeAndProgressOnTheCallersThread) {
    // That is 9437307 bytes. The odd 123 at the end makes the final chunk a partial one, so code
    // that handles only full buffers would lose or repeat bytes.
    const std::string big = Counted(9 * 1024 * 1024 + 123);  // several buffers
    ZipMember large;
    large.name = "data/big.bin";
    large.content = big;
    large.mtime = 1600000000;  // even: zip times have two-second steps
    ZipMember small;
    small.name = "small.txt";
    small.content = "small";
    small.compress = false;
    small.mtime = 1500000000;
    ZipBuilder().Add(large).Add(small).Write(archive);

    // The window repaints its dialog from the callback, so it must never run on a worker.
    std::vector<UnzipProgress> progress;
    // A set of thread ids shows at the end whether more than one thread ever called back. It is
    // filled without a lock, which is sound only as long as the rule under test holds.
    std::set<std::thread::id> callers;
    TUnzipFile unzip(VOK_MODULE_PATH);
    UnzipRequest request{TUnzipFile::ExtractAction, archive.string(), dest.string()};
    request.progress = [&](const UnzipProgress& p) {
        progress.push_back(p);
        callers.insert(std::this_thread::get_id());
    };
    const UnzipResult r = unzip.Run(request);

    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Snapshot(dest), (Files{{"big.bin", big}, {"small.txt", "small"}}));
    struct stat st {};
    ASSERT_EQ(stat((dest / "big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    ASSERT_EQ(stat((dest / "small.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);
    // The 5 is the length of "small". The total is 9437312 bytes, counted after unpacking, not as
    // packed in the archive.
    const std::uint64_t total = big.size() + 5;
    EXPECT_EQ(r.files, 2u);
    EXPECT_EQ(r.bytes, total);

    ASSERT_FALSE(progress.empty());
    const UnzipProgress& last = progress.back();
    EXPECT_EQ(last.membersDone, 2u);
    EXPECT_EQ(last.membersTotal, 2u);
    EXPECT_EQ(last.bytesDone, total);
    EXPECT_EQ(last.bytesTotal, total);
    EXPECT_TRUE(progress.front().reading);  // the directory's records first, then the members
    for (std::size_t i = 1; i < progress.size(); ++i) {
        // A pair that begins with a report from the reading phase is not compared, so the counters
        // need not carry over from reading the directory to writing members. From the first
        // writing report on, neither counter may go back.
        if (progress[i - 1].reading) continue;
        EXPECT_GE(progress[i].bytesDone, progress[i - 1].bytesDone);
        EXPECT_GE(progress[i].membersDone, progress[i - 1].membersDone);
    }
    // Comparing with a set of exactly one id fails both when a worker called back and when nobody
    // did.
    EXPECT_EQ(callers, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

// One member is stored as read-only for its owner (0400), the other as executable with the
// set-user-ID bit (04755). Both must come out with the mode of a newly created plain file.
TEST_F(DunzipTest, StoredPermissionBitsAreNotApplied) {
    // A read-only member must not become a file the restored application cannot write.
    WriteRawZip(archive, {{"ro.txt", "r", {}, S_IFREG | 0400}, {"exec", "x", {}, S_IFREG | 04755}});

    ASSERT_TRUE(Extract(archive, dest).ok);

    // umask can only be read by setting it, so it is set to 0 and put back at once. The value
    // belongs to the whole process; the extraction above has returned by then, so it creates no
    // files in between.
    const mode_t mask = umask(0);
    umask(mask);
    for (const char* name : {"ro.txt", "exec"}) {
        struct stat st {};
        ASSERT_EQ(stat((dest / name).c_str(), &st), 0);
        // The mask 07777 includes the set-user-ID, set-group-ID and sticky bits, so a leftover
        // 04000 would show. With a umask of 022 the expected mode is 0666 & ~022, which is 0644
        // for both files.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name;
    }
}

// --- the plan: what an extraction would write, with nothing written ----------------------------

TEST_F(DunzipTest, PlanListsWhatExtractionWritesAndWritesNothing) {
    ZipMember first;
    first.name = "a/x.txt";
    first.content = std::string(3000, 'f');  // long enough for libzip to deflate it
    first.mtime = 1600000000;
    ZipMember up;
    up.name = "../up.txt";
    up.content = "up";
    up.compress = false;
    up.mtime = 1500000000;
    // The order of these calls is the order of the archive's directory, and the expectations
    // depend on it: a/x.txt comes before b/x.txt and so keeps the name x.txt, and the duplicate is
    // reported before the link.
    ZipBuilder().Add(first).Add("b/x.txt", "second").Add(Link("l.txt", "/etc/passwd")).Add(up).Write(archive);
    const std::vector<UnzipWarning> warnings = {
        {"b/x.txt", "", DUNZIP_SKIPPED_DUPLICATE, "Skipped b/x.txt: a member of the same name was restored first"},
        {"l.txt", "", DUNZIP_SKIPPED_SYMLINK, "Skipped l.txt: symbolic links are not restored"}};
    // One lambda checks the plan and the real extraction, so the two results cannot drift apart
    // without a failure. An ASSERT that fails inside it leaves the lambda, not the whole test.
    const auto check = [&](const UnzipResult& r) {
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.warningRecords, warnings);
        EXPECT_EQ(r.warnings, (Warnings{warnings[0].text, warnings[1].text}));
        ASSERT_EQ(r.members.size(), 2u);
        EXPECT_EQ(r.members[0].stored, "a/x.txt");
        EXPECT_EQ(r.members[0].written, "x.txt");
        EXPECT_EQ(r.members[0].method, "Deflate");
        EXPECT_EQ(r.members[0].size, 3000u);
        // Only an upper bound is given, since the exact packed size depends on the compressor. The
        // stored member's packed size is exact: its two bytes are kept as they are.
        EXPECT_LT(r.members[0].packedSize, 3000u);
        EXPECT_EQ(r.members[0].crc, Crc32(first.content));
        EXPECT_EQ(r.members[0].mtime, 1600000000);
        EXPECT_EQ(r.members[1].written, "up.txt");
        EXPECT_EQ(r.members[1].method, "Store");
        EXPECT_EQ(r.members[1].packedSize, 2u);
        EXPECT_EQ(r.files, 2u);
        // 3000 bytes for x.txt and 2 for up.txt. The duplicate's six bytes are not counted,
        // because they would not be written.
        EXPECT_EQ(r.bytes, 3002u);
    };

    TUnzipFile unzip(VOK_MODULE_PATH);
    unzip.lpszZipFile.SetString(archive.string());
    unzip.lpszDestination.SetString(dest.string());
    // The plan has to run first. After an extraction the destination would hold files, and the
    // check that planning leaves it empty would mean nothing. Using the same component for both
    // also shows that a second run does not add to the members or warnings of the first.
    check(unzip.RunAction(TUnzipFile::PlanAction));
    EXPECT_TRUE(Snapshot(dest).empty());
    EXPECT_EQ(Entries(tmp.path()), (std::set<std::string>{"backup.zip", "dest"}));

    check(unzip.RunAction(TUnzipFile::ExtractAction));
    EXPECT_EQ(Snapshot(dest), (Files{{"x.txt", first.content}, {"up.txt", "up"}}));
}

// The plain member comes before the encrypted one, yet the plan lists neither: one member that
// cannot be restored refuses the archive as a whole.
TEST_F(DunzipTest, PlanRefusesWhatExtractionRefusesAndListsNoMember) {
    ZipMember secret;
    secret.name = "secret.txt";
    secret.content = "secret";
    secret.password = "pw";
    ZipBuilder().Add("a.txt", "plain").Add(secret).Write(archive);

    TUnzipFile unzip(VOK_MODULE_PATH);
    unzip.lpszZipFile.SetString(archive.string());
    unzip.lpszDestination.SetString(dest.string());
    const UnzipResult r = unzip.RunAction(TUnzipFile::PlanAction);

    EXPECT_EQ(r.status, DUNZIP_ENCRYPTED);
    EXPECT_EQ(r.error, "the member secret.txt needs a password");
    EXPECT_TRUE(r.members.empty());
    EXPECT_EQ(r.files, 0u);
    EXPECT_TRUE(Snapshot(dest).empty());
}

TEST_F(DunzipTest, ExceptionFromTheProgressCallbackReachesTheCaller) {
    ZipBuilder().Add("a.txt", "a").Write(archive);
    TUnzipFile unzip(VOK_MODULE_PATH);
    UnzipRequest request{TUnzipFile::ExtractAction, archive.string(), dest.string()};
    // The exception must come out of Run with its type intact and not be turned into a failed
    // result, so a caller can handle its own errors in its own way.
    request.progress = [](const UnzipProgress&) { throw std::runtime_error("dialog gone"); };
    EXPECT_THROW(unzip.Run(request), std::runtime_error);
}

// --- failures leave the destination as it was ------------------------------------------------

struct FailureCase {
    const char* label;
    // Receives the archive path, the destination and a folder beside it. It runs after
    // existing.dat has been written and before the snapshot, so whatever it creates counts as the
    // state to be preserved.
    std::function<void(const fs::path& archive, const fs::path& dest, const fs::path& outside)> prepare;
    int status;
    std::string error;  // a part of the text
};

// Setting a password is what makes the fixture encrypt the member. The tests give the component no
// password, so such a member has to be refused.
ZipMember Secret(const std::string& name) {
    ZipMember m;
    m.name = name;
    m.content = "secret";
    m.password = "pw";
    return m;
}

// Several rows put a good member in front of the bad one. It may already be on disk when the fault
// is found, and the test then shows that it was removed again.
const FailureCase kFailureCases[] = {
    {"CrcMismatchAfterAGoodMember", [](auto& a, auto&, auto&) { WriteStoredWithAFlippedByte(a); }, DUNZIP_DAMAGED,
     "the member b.txt is damaged (CRC error)"},
    {"Truncated",
     [](auto& a, auto&, auto&) {
         ZipBuilder().Add("a.txt", "good").Add("b.txt", "more").Write(a);
         // The end record of a zip file without a comment is 22 bytes long and stands last.
         // Cutting 30 bytes removes all of it and also the tail of the last directory entry, so no
         // reader can find the directory.
         Truncate(a, fs::file_size(a) - 30);
     },
     DUNZIP_OPEN_FAILED, "it is not a zip archive, or its end is missing"},
    {"NotAZip", [](auto& a, auto&, auto&) { WriteFile(a, "just some text, long enough to look like a file\n"); },
     DUNZIP_OPEN_FAILED, "it is not a zip archive, or its end is missing"},
    {"MissingArchive", [](auto&, auto&, auto&) {}, DUNZIP_OPEN_FAILED,
     "it is not a readable zip archive (No such file or directory)"},
    {"EncryptedAfterAPlainMember",
     [](auto& a, auto&, auto&) { ZipBuilder().Add("a.txt", "plain").Add(Secret("secret.txt")).Write(a); },
     DUNZIP_ENCRYPTED, "the member secret.txt needs a password"},
    {"Empty", [](auto& a, auto&, auto&) { WriteRawZip(a, {}); }, DUNZIP_NO_FILES, "it holds no files"},
    {"OnlyFoldersAndLinks",
     [](auto& a, auto&, auto&) { ZipBuilder().Directory("d/").Symlink("l.txt", "/etc/passwd").Write(a); },
     DUNZIP_NO_FILES, "it holds no files"},
    // A stored member's two sizes must agree; a deflated one's are only known once inflated.
    {"StoredDataShorterThanStated",
     [](auto& a, auto&, auto&) {
         // No packed data or method is given, so the member is stored: 12 bytes of data against a
         // stated size of 100. The two sizes disagree in the records themselves, which is why the
         // message differs from that of the deflated row below.
         WriteRawZip(a, {{"a.txt", "good"}, {"short.txt", "twelve bytes", 100u}});
     },
     DUNZIP_DAMAGED, "the member short.txt is damaged (its stored and packed sizes differ)"},
    {"DeflatedDataShorterThanStated", [](auto& a, auto&, auto&) { WriteDeflatedShorterThanStated(a); }, DUNZIP_DAMAGED,
     "the member short.txt is damaged (it holds 12 of its stated 100 bytes)"},
    // Would write past what the room check counted.
    {"DeflatedDataLongerThanStated",
     [](auto& a, auto&, auto&) {
         // 600 KB is 614400 bytes, the number in the expected message, so the count goes on past
         // the stated 3 bytes. The error names the size and not the CRC, although the last byte is
         // wrong as well.
         WriteRawZip(a, {{"a.txt", "good"},
                         {.name = "long.txt",
                          .data = std::string(600 * kKB, 'x'),
                          .statedSize = 3u,
                          .packed = Unconfirmed(std::string(600 * kKB, 'x')),
                          .method = 8}});
     },
     DUNZIP_DAMAGED, "the member long.txt is damaged (it holds 614400 of its stated 3 bytes)"},
    {"NameAlreadyInDestination",
     [](auto& a, auto& d, auto&) {
         // The old file must keep its content: the name is refused, not overwritten. It must also
         // survive the clean-up that removes a.txt, so clean-up may touch only files that this run
         // created.
         WriteFile(d / "taken.dat", "old");
         ZipBuilder().Add("a.txt", "new").Add("taken.dat", "new").Write(a);
     },
     DUNZIP_WRITE_FAILED, "creating taken.dat failed: File exists"},
    {"LinkInDestinationIsNotFollowed",
     [](auto& a, auto& d, auto& outside) {
         // The link points to a file that does not exist. Opening it for writing in the ordinary
         // way would create outside/target.txt, and the snapshot of the whole temporary folder
         // would show that.
         fs::create_symlink(outside / "target.txt", d / "evil.txt");
         ZipBuilder().Add("a.txt", "new").Add("evil.txt", "new").Write(a);
     },
     DUNZIP_WRITE_FAILED, "creating evil.txt failed: File exists"},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class Failures : public DunzipTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, AreReportedAndLeaveEverythingAsItWas) {
    const FailureCase& c = GetParam();
    const fs::path outside = tmp / "outside";
    fs::create_directory(outside);
    // A file that was there before the run. A clean-up that simply emptied the destination would
    // remove it and fail the comparison at the end.
    WriteFile(dest / "existing.dat", "kept");
    c.prepare(archive, dest, outside);
    // Covers the archive, the destination and the folder beside it in one comparison. It has to
    // follow prepare, whose own files are part of the expected state.
    const Files before = Snapshot(tmp.path());

    const UnzipResult r = Extract(archive, dest);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_THAT(r.error, HasSubstr(c.error));
    // Both counters are zero even when good members had been written before the failure, since
    // nothing of them is left.
    EXPECT_EQ(r.files, 0u);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(Snapshot(tmp.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Dunzip, Failures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DunzipTest, FullDiskWhileWritingRemovesWhatWasWritten) {
    ZipBuilder().Add("a.txt", "small").Add("big.bin", Counted(kMB)).Write(archive);

    UnzipResult r;
    {
        // Limiting the size of a file makes a write fail with "File too large" without filling a
        // real disk. The inner block lifts the limit before the checks, and the archive is written
        // before it so that the limit cannot hit the archive itself. The five bytes of a.txt fit;
        // the 1 MB member does not.
        FileSizeLimit limit(256 * kKB);
        r = Extract(archive, dest);
    }

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, DUNZIP_NO_SPACE);
    EXPECT_EQ(r.error, "writing big.bin failed: File too large");
    EXPECT_TRUE(Snapshot(dest).empty());
}

// A small tmpfs mounted for one test and unmounted when it ends.
class SmallMount {
public:
    // A refused mount is not an error here. The constructor only records it, so the test can skip
    // on machines where mounting is not allowed.
    explicit SmallMount(fs::path at) : at_(std::move(at)) {
        fs::create_directory(at_);
        mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~SmallMount() {
        // Unmounts only what this object mounted. In the test the object is a local and the
        // temporary folder a member of the fixture, so the mount is gone before the folder is
        // deleted.
        if (mounted_) umount(at_.c_str());
    }
    // A copy would unmount the same folder a second time, so copying is ruled out.
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

TEST_F(DunzipTest, TooLittleFreeSpaceIsRefusedBeforeWriting) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a 1 MB tmpfs needs root";
    SmallMount small(tmp / "small");
    if (!small.mounted()) GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
    const fs::path target = tmp / "small" / "dest";
    // The destination must be created after the mount, inside the new file system. Created earlier
    // it would lie hidden under the mount, on the larger disk.
    fs::create_directory(target);

    // Two megabytes of zeros pack into very little, and the archive lies outside the small mount.
    // The refusal must therefore come from the unpacked sizes, not from the size of the archive.
    ZipBuilder().Add("a.txt", "small").Add("zeros.bin", std::string(2 * kMB, '\0')).Write(archive);
    const UnzipResult r = Extract(archive, target);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, DUNZIP_NO_SPACE);
    // The members add up to 2097157 bytes, five more than 2 MB, and the need is reported as 3 MB:
    // it is rounded up, so the message cannot claim a need smaller than the real one.
    EXPECT_EQ(r.error, "it needs 3 MB but only 1 MB are free in " + target.string());
    EXPECT_TRUE(Snapshot(target).empty());
    TUnzipFile test(VOK_MODULE_PATH);  // a test into the same destination counts the same room
    test.lpszZipFile.SetString(archive.string());
    test.lpszDestination.SetString(target.string());
    // Testing writes nothing, but with a destination named it must give the same refusal, word for
    // word, as extracting there would.
    EXPECT_EQ(test.RunAction(TUnzipFile::TestAction).error, r.error);

    // What fits is not refused by the same check.
    ZipBuilder().Add("fits.bin", std::string(600 * kKB, 'x')).Write(archive);
    // 600 KB fit into the 1 MB mount. This also shows that the refused run left no space taken.
    const UnzipResult fits = Extract(archive, target);
    EXPECT_TRUE(fits.ok) << fits.error;
    EXPECT_EQ(Entries(target), (std::set<std::string>{"fits.bin"}));
}

// --- archives written by other tools ------------------------------------------------------------

struct SharedCase {
    // Also serves as the row's name in the output and, with its punctuation replaced, in the test
    // name.
    const char* file;  // below the shared archives folder
    int status;
    std::set<std::string> names;  // the exact set written
    Files contents;               // some of them, byte for byte
    Warnings warnings;
};

const std::string kHello = "Hello World\n";
// Must stay above the table that uses it. Objects at namespace scope are initialised from top to
// bottom within a source file, and the rows append this string while they are being built.
const std::string kPlopTwice = "a member of the same name was restored first";

// Names are checked in full, while contents may be left empty or list only some files. The
// literals that begin with bytes E2 82 AC are split before "15" on purpose: a hex escape takes all
// the hex digits that follow it, so in one piece the 1 and the 5 would become part of the last
// escape.
const SharedCase kSharedCases[] = {
    {"made-by-tools/all-stream.zip", DUNZIP_OK, {"Hello.txt", "smile.gif"}, {{"Hello.txt", kHello}}, {}},
    {"made-by-tools/all.7zip.zip", DUNZIP_OK, {"Hello.txt", "smile.gif"}, {{"Hello.txt", kHello}}, {}},
    {"made-by-tools/all.windows.zip", DUNZIP_OK, {"Hello.txt", "smile.gif"}, {{"Hello.txt", kHello}}, {}},
    {"made-by-tools/data_descriptor.zip", DUNZIP_OK, {"Hello.txt"}, {{"Hello.txt", kHello}}, {}},
    {"made-by-tools/zip64.zip", DUNZIP_OK, {"Hello.txt"}, {{"Hello.txt", kHello}}, {}},
    {"made-by-tools/slashes_and_izarc.zip", DUNZIP_OK, {"Hello.txt"}, {{"Hello.txt", "Hello world\r\n"}}, {}},
    // "\" separates folders here too, whatever the producer meant.
    {"made-by-tools/backslash.zip", DUNZIP_OK, {"lo.txt"}, {{"lo.txt", kHello}}, {}},
    {"made-by-tools/winrar_utf8_in_name.zip",
     DUNZIP_OK,
     {"\xE2\x82\xAC"
      "15.txt"},
     {{"\xE2\x82\xAC"
       "15.txt",
       "\xE2\x82\xAC"
       "15\n"}},
     {}},
    {"made-by-tools/linux_ark.zip",
     DUNZIP_OK,
     {"file_400", "file_640", "file_666", "file_755"},
     {{"file_400", ""}},
     {}},
    {"made-by-tools/mac_finder.zip", DUNZIP_OK, {"file_400", "file_640", "file_666", "file_755"}, {}, {}},
    {"made-by-tools/windows_compressed_folders.zip",
     DUNZIP_OK,
     {"plop.txt", "file", "file_hidden", "file_ro", "file_ro_hidden"},
     {},
     {"Skipped dir_hidden/plop.txt: " + kPlopTwice}},
    {"made-by-tools/windows_izarc.zip",
     DUNZIP_OK,
     {"plop.txt", "file", "file_hidden", "file_ro", "file_ro_hidden"},
     {},
     {"Skipped dir_hidden/plop.txt: " + kPlopTwice}},
    {"hostile/traversal.zip",
     DUNZIP_OK,
     {"traverse", "absolute"},
     {{"traverse", "content\n"}, {"absolute", "content\n"}},
     {}},
    {"hostile/crc32-mismatch.zip", DUNZIP_DAMAGED, {}, {}, {}},
    {"hostile/encrypted.zip", DUNZIP_ENCRYPTED, {}, {}, {}},
    {"hostile/empty.zip", DUNZIP_NO_FILES, {}, {}, {}},
    {"hostile/symlinks.zip", DUNZIP_NO_FILES, {}, {}, {"Skipped thisisalink.txt: symbolic links are not restored"}},
};

// These rows have no label, so the file name identifies them.
void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.file; }

class SharedArchives : public DunzipTest, public ::testing::WithParamInterface<SharedCase> {};

TEST_P(SharedArchives, ExtractFlatOrAreRefusedWithNothingLeft) {
    const SharedCase& c = GetParam();
    // One of the archives stores an absolute name, which taken literally would create this entry
    // in the root folder. Its state is noted first, because a machine may already have one.
    // symlink_status does not follow links, so a dangling link counts as existing.
    const bool absoluteExisted = fs::exists(fs::symlink_status("/absolute"));

    const UnzipResult r = Extract(fs::path(VOK_TEST_DATA) / c.file, dest);

    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_EQ(r.ok, c.status == DUNZIP_OK);
    EXPECT_EQ(Entries(dest), c.names);
    // Entries compares only the names at the top level; the snapshot adds the contents needed
    // below.
    const Files written = Snapshot(dest);  // also shows a link or folder, were one made
    for (const auto& [name, content] : c.contents) {
        // Stops the test with the missing name. Without it, at() on the next line would throw and
        // hide which file was absent.
        ASSERT_TRUE(written.count(name)) << name;
        EXPECT_EQ(written.at(name), content) << name;
    }
    // rfind with position 0 can match only at the very start, so this tests for a prefix. "<link>"
    // is the mark looked for in the snapshot to tell a symbolic link from a plain file.
    for (const auto& [name, content] : written) EXPECT_EQ(content.rfind("<link>", 0), std::string::npos) << name;
    EXPECT_EQ(r.warnings, c.warnings);
    // No backup.zip is expected here, unlike in the other tests, because the archive is read from
    // the shared folder.
    EXPECT_EQ(Entries(tmp.path()), (std::set<std::string>{"dest"}));
    EXPECT_EQ(fs::exists(fs::symlink_status("/absolute")), absoluteExisted);
}

INSTANTIATE_TEST_SUITE_P(Dunzip, SharedArchives, ::testing::ValuesIn(kSharedCases), [](const auto& info) {
    // Paths hold characters that googletest does not accept in a test name:
    // "made-by-tools/all.7zip.zip" becomes "made_by_tools_all_7zip_zip". Two files that differ
    // only in punctuation would collide. The cast to unsigned char matters because isalnum is
    // undefined for negative values.
    std::string name = info.param.file;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// --- the component and the module ----------------------------------------------------------------

// Runs a test body from another current folder and comes back.
class CurrentFolder {
public:
    // The old folder is saved in the initialiser list, before the body changes it. If the change
    // throws, the destructor does not run, and the current folder is still the old one. The
    // current folder belongs to the whole process, so threads are affected too.
    explicit CurrentFolder(const fs::path& to) : saved_(fs::current_path()) { fs::current_path(to); }
    ~CurrentFolder() { fs::current_path(saved_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    fs::path saved_;
};

struct LoadCase {
    const char* label;
    std::string path;
    std::string message;
};

// Defined above the table because a row takes the file name from it while the table is being
// initialised.
const fs::path kModule = VOK_MODULE_PATH;

// The messages are fixed texts: three different reasons for not loading share one, and a library
// that loads but lacks the entry has another. The expected text does not contain the path.
const LoadCase kLoadCases[] = {
    {"MissingFile", "/nonexistent/libdunzip32.so", "Could not load DUNZIP32.DLL!"},
    // Would load from the current folder, which is where the test runs.
    {"RelativePath", "./" + kModule.filename().string(), "Could not load DUNZIP32.DLL!"},
    {"NotALibrary", VOK_TEST_DATA "/hostile/empty.zip", "Could not load DUNZIP32.DLL!"},
    {"LibraryWithoutTheEntry", VOK_NO_ENTRY_MODULE, "Could not load dunzip function!"},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label; }

class ModuleLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ModuleLoad, FailsWithTheFixedText) {
    // Moves to where the module really lies. From any other folder the row with the relative path
    // would fail just because no such file exists, and the refusal of relative paths would go
    // untested.
    CurrentFolder here(kModule.parent_path());
    try {
        TUnzipFile unzip(GetParam().path);
        // Reached only when the constructor did not throw. An exception of another type is not
        // caught here and fails the test as well.
        ADD_FAILURE() << "loaded " << GetParam().path;
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Dunzip, ModuleLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DunzipTest, DefaultModuleIsTheOneBesideTheExecutableWhateverTheCurrentFolder) {
    ASSERT_TRUE(fs::path(TUnzipFile::DefaultModulePath()).is_absolute());
    // Compares the files the two paths lead to, not their spelling, so a link or an extra path
    // element in one of them does not matter.
    EXPECT_TRUE(fs::equivalent(TUnzipFile::DefaultModulePath(), kModule));
    ZipBuilder().Add("a.txt", "a").Write(archive);

    // Changes the folder before the component is constructed, so a default path resolved against
    // the current folder would miss the module. As a local, it moves back before the fixture
    // removes its temporary folder.
    CurrentFolder elsewhere("/");
    TUnzipFile unzip;
    unzip.lpszZipFile.SetString(archive.string());
    unzip.lpszDestination.SetString(dest.string());
    const UnzipResult r = unzip.RunAction(TUnzipFile::ExtractAction);

    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Snapshot(dest), (Files{{"a.txt", "a"}}));
}

struct RequestCase {
    const char* label;
    // Applied to a component that already has a valid archive and destination. A row therefore
    // changes one thing, and the refusal can be traced to it.
    std::function<void(TUnzipFile&, const fs::path& tmp)> change;
    // Handed to RunAction as a plain number, so that a row can also ask for one that is no action,
    // such as 7.
    int action;
    int status;
    std::string error;
};

// Unsupported options are refused with a message and not silently ignored, so a caller cannot
// believe that, say, existing files were overwritten. The Options rows either clear all flags or
// add one to the defaults, and the expected text names the option at fault.
const RequestCase kRequestCases[] = {
    {"OtherAction", [](auto&, auto&) {}, 7, DUNZIP_BAD_REQUEST, "action 7 is not supported"},
    {"KeepingFolderNames", [](auto& u, auto&) { u.Options = 0; }, 8, DUNZIP_BAD_REQUEST, "without folder names"},
    {"Overwrite", [](auto& u, auto&) { u.Options |= OverWriteFlag; }, 8, DUNZIP_BAD_REQUEST, "overwriting"},
    {"Recurse", [](auto& u, auto&) { u.Options |= RecurseFlag; }, 8, DUNZIP_BAD_REQUEST, "recursing"},
    {"Cancel", [](auto& u, auto&) { u.wUnzipSubOptions |= USO_EXTPROGCANCEL; }, 8, DUNZIP_BAD_REQUEST, "cancelling"},
    {"OneItem", [](auto& u, auto&) { u.IndexofItem = 1; }, 8, DUNZIP_BAD_REQUEST, "single item"},
    {"MissingDestination", [](auto& u, auto& t) { u.lpszDestination.SetString((t / "absent").string()); }, 8,
     DUNZIP_WRITE_FAILED, "is not a folder (No such file or directory)"},
    {"NoDestination", [](auto& u, auto&) { u.lpszDestination.SetString(""); }, 8, DUNZIP_BAD_REQUEST,
     "no destination was named"},
    // Testing needs no destination, but one that is named is checked.
    {"TestingIntoAMissingDestination", [](auto& u, auto& t) { u.lpszDestination.SetString((t / "absent").string()); },
     2, DUNZIP_WRITE_FAILED, "is not a folder (No such file or directory)"},
    {"DestinationIsAFile",
     [](auto& u, auto& t) {
         WriteFile(t / "file", "x");
         u.lpszDestination.SetString((t / "file").string());
     },
     8, DUNZIP_WRITE_FAILED, "is not a folder (Not a directory)"},
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.label; }

class Requests : public DunzipTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, TheComponentOrModuleRefusesAndWritesNothing) {
    const RequestCase& c = GetParam();
    ZipBuilder().Add("a.txt", "a").Write(archive);
    TUnzipFile unzip(VOK_MODULE_PATH);
    unzip.lpszZipFile.SetString(archive.string());
    unzip.lpszDestination.SetString(dest.string());
    c.change(unzip, tmp.path());
    // Taken after the change, because the row whose destination is a file creates that file in the
    // temporary folder.
    const Files before = Snapshot(tmp.path());

    const UnzipResult r = unzip.RunAction(c.action);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.error, HasSubstr(c.error));
    EXPECT_EQ(Snapshot(tmp.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Dunzip, Requests, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DunzipTest, ModuleTakesItsOneLayoutAndRefusesAnyOther) {
    ZipBuilder().Add("a.txt", "a").Write(archive);
    void* module = dlopen(VOK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    // dlsym returns an untyped pointer, so the cast alone supplies the signature. It has to agree
    // with the function type declared in the module's header.
    const auto entry = reinterpret_cast<dunzip_fn>(dlsym(module, "dunzip"));
    ASSERT_NE(entry, nullptr);

    dunzip_request request{};
    // The caller states its layout through this size. The module must compare it for equality:
    // treating a shorter request as complete would mean reading past the end of what the caller
    // provided.
    request.struct_size = sizeof request - sizeof request.context;  // an older, shorter layout
    request.action = DUNZIP_ACTION_EXTRACT;
    // The request stores bare character pointers into these strings, so both must live and stay
    // unchanged until the last call below.
    const std::string zip = archive.string(), to = dest.string();
    request.zip_file = zip.c_str();
    request.destination = to.c_str();
    request.options = DUNZIP_NO_DIRECTORY_NAMES;
    dunzip_result result{};
    result.struct_size = sizeof result;
    EXPECT_EQ(entry(&request, &result), DUNZIP_BAD_REQUEST);
    EXPECT_STREQ(result.error, "the request's layout is not this module's");
    EXPECT_TRUE(Snapshot(dest).empty());

    request.struct_size = sizeof request;
    result.struct_size = sizeof result - 1;  // nowhere to write a reason
    // Only the returned status is checked here. With a result of unknown layout the module has no
    // field it could fill, so result.error says nothing about this call.
    EXPECT_EQ(entry(&request, &result), DUNZIP_BAD_REQUEST);
    EXPECT_TRUE(Snapshot(dest).empty());

    result.struct_size = sizeof result;  // the same request in the right layout goes through
    EXPECT_EQ(entry(&request, &result), DUNZIP_OK) << result.error;
    EXPECT_EQ(Snapshot(dest), (Files{{"a.txt", "a"}}));
    dlclose(module);
}

// --- workers: many members, both inflaters, failures on a worker ---------------------------------

// The module called directly, for the fields the component leaves to the module.
class Module {
public:
    // Opens the library for the lifetime of the object; entry_ points into it and is valid only
    // that long. The tests call Extract on a temporary, which works because Run owns copies of all
    // it reports and lives on after the library is closed.
    Module() : handle_(dlopen(VOK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) throw std::runtime_error(dlerror());
        entry_ = reinterpret_cast<dunzip_fn>(dlsym(handle_, "dunzip"));
    }
    ~Module() { dlclose(handle_); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Collects in one place what the callbacks report during the call and what the result holds
    // after it. Its address serves as the callbacks' context.
    struct Run {
        int status;
        std::string error;
        Warnings warnings;
        std::uint64_t files, bytes;
        std::set<std::thread::id> progressThreads;
        dunzip_progress last{};
    };

    // A limit of 1 sends members of more than one byte through the stream decoder, and a very
    // large one keeps them whole. An action other than extracting can be given to plan or test
    // with the same settings.
    Run Extract(const fs::path& archive, const fs::path& dest, unsigned threads, std::uint64_t wholeLimit,
                int action = DUNZIP_ACTION_EXTRACT) const {
        Run run{};
        const std::string zip = archive.string(), to = dest.string();
        dunzip_request r{};
        r.struct_size = sizeof r;
        r.action = action;
        r.zip_file = zip.c_str();
        // An empty path becomes a null pointer and not an empty string. The tests use this to plan
        // or test an archive with no destination at all.
        r.destination = dest.empty() ? nullptr : to.c_str();
        r.file_spec = "*.*";
        r.options = DUNZIP_NO_DIRECTORY_NAMES;
        r.sub_options = DUNZIP_USO_EXTERNALPROG;
        r.threads = threads;
        r.whole_member_limit = wholeLimit;
        r.context = &run;
        // Only a lambda without captures converts to a C function pointer, so the state travels
        // through the context pointer. The set is changed without a lock, which relies on the
        // module reporting from one thread; the tests check that through the collected ids.
        r.progress = [](void* c, const dunzip_progress* p) {
            auto* run = static_cast<Run*>(c);
            run->progressThreads.insert(std::this_thread::get_id());
            // Copies the whole report, so nothing depends on how long the module keeps the
            // structure behind the pointer.
            run->last = *p;
        };
        r.warning = [](void* c, const dunzip_warning* w) { static_cast<Run*>(c)->warnings.emplace_back(w->text); };
        dunzip_result out{};
        out.struct_size = sizeof out;
        run.status = entry_(&r, &out);
        // Copies the text out of the local result structure, which ends with this function.
        run.error = out.error;
        run.files = out.files_written;
        run.bytes = out.bytes_written;
        return run;
    }

private:
    void* handle_;
    dunzip_fn entry_ = nullptr;
};

// Built by appending: g++ 12 at -O2 warns falsely (-Wrestrict) on "text" + std::to_string(i).
std::string Numbered(const char* prefix, std::size_t n, const char* suffix = "") {
    std::string s = prefix;
    s += std::to_string(n);
    s += suffix;
    return s;
}

// Text that compresses like a table's pages, different for every member.
std::string Pages(std::size_t member, std::size_t size) {
    std::string s;
    s.reserve(size + 64);
    for (std::size_t line = 0; s.size() < size; ++line)
        s += std::to_string(member) + "|" + std::to_string(line * 7919 % 100003) + "|customer record\n";
    s.resize(size);
    return s;
}

// One archive for the whole table: writing it is the slow part.
struct ManyMembers {
    // Four records of the same archive: content by flattened name, warnings in directory order,
    // times and the sum of bytes. The times cover only the 400 numbered members, not the
    // duplicated names.
    Files expected;
    Warnings warnings;
    std::map<std::string, std::time_t> times;
    std::uint64_t bytes = 0;

    explicit ManyMembers(const fs::path& archive) {
        // The empty string stands for a member at the top of the archive, which gets no slash in
        // front of its name. File names are unique across the four folders, so flattening causes
        // no clash among them.
        const char* folders[] = {"Tables", "Memos/2023", "Index", ""};
        ZipBuilder zip;
        auto add = [&](const std::string& stored, std::string content, bool compress, std::time_t mtime) {
            ZipMember m;
            m.name = stored;
            m.content = std::move(content);
            m.compress = compress;
            m.mtime = mtime;
            zip.Add(m);
        };
        // Worked sizes: members 0, 97, 194, 291 and 388 are empty; seven, from 1 to 361 in steps
        // of 60, have 1.5 MB plus their index, so member 1 has 1572865 bytes; the others have
        // index * 37, such as 74 for member 2. Indexes divisible by 7 are stored, which includes
        // the large member 301.
        for (std::size_t i = 0; i < 400; ++i) {
            // Empty, small, and a few larger than one stream buffer, some of them stored.
            const std::size_t size = i % 97 == 0 ? 0 : i % 60 == 1 ? 1536 * kKB + i : (i * 37) % 20000;
            const std::string name = Numbered("m", i, ".dat");
            const std::string folder = folders[i % 4];
            // Each member gets its own time, two seconds after the previous one. The step matches
            // the resolution of zip times, so none is rounded and a time given to the wrong file
            // shows.
            const std::time_t mtime = 1500000000 + static_cast<std::time_t>(i) * 2;
            const std::string stored = folder.empty() ? name : std::string(folder).append("/").append(name);
            add(stored, Pages(i, size), i % 7 != 0, mtime);
            expected[name] = Pages(i, size);
            times[name] = mtime;
            bytes += size;
        }
        // The second of each name is the larger, so a worker taking the largest first meets
        // it first; the first in the directory must still win.
        for (std::size_t i = 0; i < 10; ++i) {
            const std::string name = Numbered("dup", i, ".txt");
            // The name restored holds just "first 3" or the like, against 1200 KB in its rival. A
            // wrong choice is visible in the content, and also in the byte total, which counts
            // only the first.
            add("first/" + name, Numbered("first ", i), true, 1600000000);
            add("second/" + name, Pages(1000 + i, 1200 * kKB), true, 1600000000);
            expected[name] = Numbered("first ", i);
            warnings.push_back("Skipped second/" + name + ": a member of the same name was restored first");
            bytes += expected[name].size();
        }
        zip.Write(archive);
    }
};

struct WorkerCase {
    const char* label;
    unsigned threads;
    std::uint64_t wholeLimit;
};

// The same archive and expectations serve all rows, so neither the number of workers nor the
// decoder may change the outcome. The last row asks for 4096 workers with 410 files to write.
const WorkerCase kWorkerCases[] = {
    {"OneWorker", 1, 0},
    {"EightWorkers", 8, 0},
    {"EverythingStreamedThroughZlib", 8, 1},
    {"EverythingWholeThroughLibdeflate", 8, 1ull << 30},
    {"MoreWorkersThanMembersOrCores", 4096, 0},
};

void PrintTo(const WorkerCase& c, std::ostream* os) { *os << c.label; }

class Workers : public ::testing::TestWithParam<WorkerCase> {
protected:
    // Runs once before the first row. The shared archive is only read by the tests, while each row
    // extracts into its own temporary folder, so the rows do not disturb each other.
    static void SetUpTestSuite() {
        // The folder has to exist before the archive is written into it, and it is deleted last
        // for the same reason.
        shared_ = new TempDir;
        many_ = new ManyMembers(shared_->path() / "many.zip");
    }
    static void TearDownTestSuite() {
        delete many_;
        delete shared_;
    }
    static TempDir* shared_;
    static ManyMembers* many_;
    TempDir tmp;
};
TempDir* Workers::shared_ = nullptr;
ManyMembers* Workers::many_ = nullptr;

TEST_P(Workers, WriteEveryMemberExactlyWithTheFirstOfANameAndItsTime) {
    const fs::path dest = tmp / "dest";
    fs::create_directory(dest);

    const Module::Run r =
        Module().Extract(shared_->path() / "many.zip", dest, GetParam().threads, GetParam().wholeLimit);

    ASSERT_EQ(r.status, DUNZIP_OK) << r.error;
    EXPECT_EQ(Snapshot(dest), many_->expected);
    EXPECT_EQ(r.warnings, many_->warnings) << "in directory order, whatever the workers did";
    for (const auto& [name, mtime] : many_->times) {
        struct stat st {};
        ASSERT_EQ(stat((dest / name).c_str(), &st), 0) << name;
        // ASSERT and not EXPECT: if times are wrong they are likely wrong for many files, and the
        // first one is enough.
        ASSERT_EQ(st.st_mtime, mtime) << name;
    }
    EXPECT_EQ(r.files, many_->expected.size());
    EXPECT_EQ(r.bytes, many_->bytes);
    EXPECT_EQ(r.progressThreads, (std::set<std::thread::id>{std::this_thread::get_id()}));
    // The last report must describe the finished state. Skipped duplicates do not count as
    // members, so the total is 410 and not 420.
    EXPECT_EQ(r.last.members_done, many_->expected.size());
    EXPECT_EQ(r.last.bytes_done, many_->bytes);
}

INSTANTIATE_TEST_SUITE_P(Dunzip, Workers, ::testing::ValuesIn(kWorkerCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DunzipTest, ALargeMemberStreamsThroughFixedBuffersIntact) {
    // Past the write-back step and many times the stream buffers, so the chunks' order,
    // the running CRC and the early write-back are all on the path.
    const std::string big = Pages(7, 20 * 1024 * 1024 + 5);
    ZipMember m;
    m.name = "Tables/big.DB";
    m.content = big;
    m.mtime = 1600000000;
    ZipBuilder().Add(m).Add("small.txt", "small").Write(archive);

    // With the limit at 1 MB, the 20971525 bytes of the big member take the stream path while the
    // five bytes of the other do not, so one run uses both.
    const Module::Run r = Module().Extract(archive, dest, 0, kMB);  // the small one goes whole

    ASSERT_EQ(r.status, DUNZIP_OK) << r.error;
    EXPECT_EQ(Snapshot(dest), (Files{{"big.DB", big}, {"small.txt", "small"}}));
    EXPECT_EQ(r.bytes, big.size() + 5);
}

// Sets a member's CRC in both its records to one wrong value, so its data is intact but does
// not match: the only fault a deflated member can carry without breaking its stream, and one
// its records agree on, so only its decoding finds it.
void BreakStatedCrc(const fs::path& archive, const std::string& name) {
    // Walks the central directory records by their signature. Within a record the CRC is at offset
    // 16, the name's length at 28, the local header's offset at 42 and the name at 46; in the
    // local header the CRC is at 14. The signature may also turn up by chance in packed data,
    // which is why the name is compared before anything is changed.
    std::string bytes = ReadFile(archive);
    // The length is given so that the string consists of exactly these four bytes.
    const std::string signature("PK\x01\x02", 4);
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
        // Two bytes, lowest first: 12 00 means 18. Without the cast to unsigned char a byte of
        // 0x80 or more would be negative and set all the higher bits of the length.
        const std::size_t length =
            static_cast<unsigned char>(bytes[at + 28]) | (std::size_t{static_cast<unsigned char>(bytes[at + 29])} << 8);
        if (bytes.compare(at + 46, length, name) == 0) {
            // The same change is made to the lowest CRC byte in both records. If only one were
            // changed, the records would contradict each other and could be refused without any
            // data being decoded.
            bytes[at + 16] = static_cast<char>(bytes[at + 16] ^ 0x5a);
            std::size_t local = 0;
            // Goes from the highest of the four bytes down to the lowest, so 10 01 00 00 gives
            // 0x110, which is 272. The test i-- > 0 compares before it decrements, which ends the
            // loop correctly for an unsigned index.
            for (std::size_t i = 4; i-- > 0;)
                local = local << 8 | std::size_t{static_cast<unsigned char>(bytes[at + 42 + i])};
            bytes[local + 14] = static_cast<char>(bytes[local + 14] ^ 0x5a);
            WriteFile(archive, bytes);
            return;
        }
    }
    // A name that is not found must not pass quietly: the archive would stay intact and the
    // calling test would fail for a misleading reason.
    throw std::runtime_error("no entry " + name);
}

struct MethodMember {
    std::string name, content;
    zip_int32_t method;
};

// Writes each member with its own method, as libzip does it.
void WriteWithMethods(const fs::path& archive, const std::vector<MethodMember>& members) {
    // ZIP_TRUNCATE below discards an archive already at this path. The ASSERTs in this helper end
    // only the helper, not the test that calls it; the failure is still recorded.
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    for (const auto& [name, content, method] : members) {
        // The final 0 tells libzip not to free the buffer. It does not copy it either, and reads
        // it only in zip_close, so the members' strings must stay alive and in place until then.
        // Binding them by reference in the loop keeps the pointers on the caller's strings.
        zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << zip_strerror(za);
        ASSERT_EQ(zip_set_file_compression(za, static_cast<zip_uint64_t>(index), method, 0), 0) << zip_strerror(za);
    }
    // This is where the data is compressed and the file written, so errors in the members can
    // first appear here.
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

void WriteWithMethod(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& members,
                     zip_int32_t method) {
    std::vector<MethodMember> all;
    all.reserve(members.size());
    for (const auto& [name, content] : members) all.push_back({name, content, method});
    WriteWithMethods(archive, all);
}

TEST_F(DunzipTest, MembersOfOtherMethodsDecodeOnEveryWorkerAndTheirCrcIsChecked) {
    // Checked first so that a libzip built without bzip2 gives a clear message and not a confusing
    // failure while writing.
    ASSERT_TRUE(zip_compression_method_supported(ZIP_CM_BZIP2, 0)) << "libzip without bzip2";
    std::vector<std::pair<std::string, std::string>> members;
    Files expected;
    // Sizes run from 0 to 39 * 3000 = 117000 bytes, so the empty member is covered as well.
    for (int i = 0; i < 40; ++i) {
        const std::string name = Numbered("b", static_cast<std::size_t>(i), ".MB");
        members.emplace_back("Memos/" + name, Pages(static_cast<std::size_t>(i), 3000u * static_cast<std::size_t>(i)));
        expected[name] = members.back().second;
    }
    WriteWithMethod(archive, members, ZIP_CM_BZIP2);

    const Module::Run good = Module().Extract(archive, dest, 8, 0);
    ASSERT_EQ(good.status, DUNZIP_OK) << good.error;
    EXPECT_EQ(Snapshot(dest), expected);

    // The folder has to be emptied before the second run. Files from the first would be refused as
    // already existing, and the CRC error would not be reached.
    fs::remove_all(dest);
    fs::create_directory(dest);
    BreakStatedCrc(archive, "Memos/b20.MB");
    const Module::Run bad = Module().Extract(archive, dest, 8, 0);
    EXPECT_EQ(bad.status, DUNZIP_DAMAGED);
    EXPECT_EQ(bad.error, "the member Memos/b20.MB is damaged (CRC error)");
    EXPECT_TRUE(Snapshot(dest).empty());
}

struct WorkerFailureCase {
    const char* label;
    std::uint64_t wholeLimit;  // 1: the zlib stream; 0: libdeflate for every member here
    // The test calls this halfway through building the list, so the bad member has good ones
    // before and after it.
    std::function<void(std::vector<RawMember>& members)> bad;  // adds the bad member
    std::function<void(const fs::path& archive)> damage;       // then changes the archive
    std::string error;
};

// All bad members share one name, so the rows differ in the kind of damage and the decoder that
// meets it. The same flipped byte must give the same message whether the member is decoded whole,
// streamed or merely copied.
const WorkerFailureCase kWorkerFailureCases[] = {
    {"CrcWhole", 0,
     [](auto& m) {
         // The last field asks for a deflated member, in contrast to the stored row further down.
         // The damage step searches for the words themselves, so they have to stand literally in
         // the packed data.
         m.push_back({"bad/victim.txt", "payload that flips", {}, S_IFREG | 0644, true});
     },
     [](auto& a) { CorruptFirst(a, "payload that flips"); }, "the member bad/victim.txt is damaged (CRC error)"},
    {"CrcStreamed", 1,
     [](auto& m) {
         m.push_back({"bad/victim.txt", "payload that flips", {}, S_IFREG | 0644, true});
     },
     [](auto& a) { CorruptFirst(a, "payload that flips"); }, "the member bad/victim.txt is damaged (CRC error)"},
    {"CrcStored", 0,
     [](auto& m) {
         m.push_back({"bad/victim.txt", "payload that flips"});
     },
     [](auto& a) { CorruptFirst(a, "payload that flips"); }, "the member bad/victim.txt is damaged (CRC error)"},
    {"ShorterThanStatedStreamed", 1,
     [](auto& m) {
         m.push_back({.name = "bad/victim.txt",
                      .data = "twelve bytes",
                      .statedSize = 100u,
                      .packed = Unconfirmed("twelve bytes"),
                      .method = 8});
     },
     [](auto&) {}, "the member bad/victim.txt is damaged (it holds 12 of its stated 100 bytes)"},
    {"LongerThanStatedStreamed", 1,
     [](auto& m) {
         m.push_back({.name = "bad/victim.txt",
                      .data = std::string(600 * kKB, 'x'),
                      .statedSize = 3u,
                      .packed = Unconfirmed(std::string(600 * kKB, 'x')),
                      .method = 8});
     },
     [](auto&) {}, "the member bad/victim.txt is damaged (it holds 614400 of its stated 3 bytes)"},
    {"DirectoryEntryAtAnotherOffset", 0,
     [](auto& m) {
         m.push_back({"bad/victim.txt", "moved away"});
     },
     [](auto& a) {
         // The entry's local header offset now points into the middle of another member.
         std::string bytes = ReadFile(a);
         const std::string name = "bad/victim.txt";
         // The directory follows all the local headers, so the last occurrence of the name is the
         // one in the directory entry. The entry's fixed part is 46 bytes long, which gives its
         // start, and the offset field begins at 42.
         const std::size_t entry = bytes.rfind(name) - 46;
         // Changes only the lowest byte, without a carry: 0x10 becomes 0x17 and 0xFC becomes 0x03.
         // Either way the offset no longer names this member's header.
         bytes[entry + 42] = static_cast<char>(bytes[entry + 42] + 7);
         WriteFile(a, bytes);
     },
     "the member bad/victim.txt is damaged (its local header is missing)"},
};

void PrintTo(const WorkerFailureCase& c, std::ostream* os) { *os << c.label; }

class WorkerFailures : public DunzipTest, public ::testing::WithParamInterface<WorkerFailureCase> {};

TEST_P(WorkerFailures, LeaveNothingOfAnyWorkerBehind) {
    const WorkerFailureCase& c = GetParam();
    std::vector<RawMember> members;
    for (int i = 0; i < 300; ++i) {
        // With 150 good members on either side and eight workers, files can be finished or in
        // progress when the bad one is met. All of them have to disappear.
        if (i == 150) c.bad(members);
        members.push_back({Numbered("good/g", static_cast<std::size_t>(i), ".dat"),
                           Pages(static_cast<std::size_t>(i), 2000),
                           {},
                           S_IFREG | 0644,
                           i % 2 == 0});
    }
    WriteRawZip(archive, members);
    c.damage(archive);
    WriteFile(dest / "existing.dat", "kept");
    // Taken after the damage, so the damaged archive belongs to the expected state.
    const Files before = Snapshot(tmp.path());

    const Module::Run r = Module().Extract(archive, dest, 8, c.wholeLimit);

    EXPECT_EQ(r.status, DUNZIP_DAMAGED) << r.error;
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.files, 0u);
    EXPECT_EQ(Snapshot(tmp.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Dunzip, WorkerFailures, ::testing::ValuesIn(kWorkerFailureCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DunzipTest, AFullDiskWhileStreamingRemovesWhatEveryWorkerWrote) {
    ZipBuilder zip;
    // The small members have 3000 bytes, far below the limit set later, so only big.bin with its 3
    // MB can fail and the error text is predictable.
    for (int i = 0; i < 100; ++i)
        zip.Add(Numbered("t", static_cast<std::size_t>(i), ".DB"), Pages(static_cast<std::size_t>(i), 3000));
    zip.Add("big.bin", Pages(1, 3 * kMB)).Write(archive);

    Module::Run r;
    {
        FileSizeLimit limit(256 * kKB);  // the streamed member's second thread meets it
        r = Module().Extract(archive, dest, 8, 1);
    }

    EXPECT_EQ(r.status, DUNZIP_NO_SPACE);
    EXPECT_EQ(r.error, "writing big.bin failed: File too large");
    EXPECT_TRUE(Snapshot(dest).empty());
}

TEST_F(DunzipTest, ACompressedMemberFailingItsCrcOnAWorkerLeavesNothing) {
    ZipBuilder zip;
    for (int i = 0; i < 200; ++i)
        zip.Add(Numbered("Tables/t", static_cast<std::size_t>(i), ".DB"), Pages(static_cast<std::size_t>(i), 5000));
    zip.Add("Tables/large.DB", Pages(999, 3 * kMB));
    zip.Write(archive);
    BreakStatedCrc(archive, "Tables/large.DB");

    // The first pass uses the default limit, the second streams. Both extract into the same
    // folder, so the second also depends on the first having left nothing. The types are spelled
    // out because an initializer list needs a single element type.
    for (const std::uint64_t wholeLimit : {std::uint64_t{0}, std::uint64_t{1}}) {
        const Module::Run r = Module().Extract(archive, dest, 8, wholeLimit);
        EXPECT_EQ(r.status, DUNZIP_DAMAGED);
        EXPECT_EQ(r.error, "the member Tables/large.DB is damaged (CRC error)") << "whole limit " << wholeLimit;
        EXPECT_TRUE(Snapshot(dest).empty());
    }
}

// --- testing an archive: what extracting decodes, with nothing written ------------------------

UnzipResult RunOn(int action, const fs::path& archive, const fs::path& destination,
                  std::vector<UnzipProgress>* progress = nullptr) {
    // Like Extract, but for any action and with the component's own file spec left as it is. An
    // empty destination is passed on as an empty string.
    TUnzipFile unzip(VOK_MODULE_PATH);
    UnzipRequest request{action, archive.string(), destination.string()};
    if (progress) request.progress = [progress](const UnzipProgress& p) { progress->push_back(p); };
    return unzip.Run(request);
}

// Stored, deflated whole and streamed, and bzip2: each decoder's path through the workers.
void WriteSeveralMethods(const fs::path& archive) {
    ASSERT_TRUE(zip_compression_method_supported(ZIP_CM_BZIP2, 0)) << "libzip without bzip2";
    // The five members match the count of 5 that the test expects, so a change here has to be made
    // there too. The 6 MB member is meant for the stream, the 40000-byte one to be decoded whole.
    WriteWithMethods(archive, {{"Tables/stored.DB", Pages(1, 5000), ZIP_CM_STORE},
                               {"Tables/small.DB", Pages(2, 40000), ZIP_CM_DEFLATE},
                               {"Tables/large.DB", Pages(3, 6 * kMB), ZIP_CM_DEFLATE},
                               {"Memos/memo.MB", Pages(4, 300000), ZIP_CM_BZIP2},
                               {"empty.txt", "", ZIP_CM_STORE}});
}

struct TestCase {
    const char* label;
    // Writes the archive and applies any damage itself. It runs before the snapshot, so the
    // damaged file is what has to stay unchanged.
    std::function<void(const fs::path& archive)> prepare;
    int status;
    std::string error;  // a part of the text
};

const TestCase kTestCases[] = {
    {"SeveralMethods", [](auto& a) { WriteSeveralMethods(a); }, DUNZIP_OK, ""},
    {"StoredMemberWithAFlippedByte", [](auto& a) { WriteStoredWithAFlippedByte(a); }, DUNZIP_DAMAGED,
     "the member b.txt is damaged (CRC error)"},
    {"StreamedDeflateMemberWithAWrongCrc",
     [](auto& a) {
         WriteSeveralMethods(a);
         // Needs the finished archive, since it edits the records in the file.
         BreakStatedCrc(a, "Tables/large.DB");
     },
     DUNZIP_DAMAGED, "the member Tables/large.DB is damaged (CRC error)"},
    {"Bzip2MemberWithAWrongCrc",
     [](auto& a) {
         WriteSeveralMethods(a);
         BreakStatedCrc(a, "Memos/memo.MB");
     },
     DUNZIP_DAMAGED, "the member Memos/memo.MB is damaged (CRC error)"},
    {"MemberDataEndsEarly", [](auto& a) { WriteDeflatedShorterThanStated(a); }, DUNZIP_DAMAGED,
     "the member short.txt is damaged (it holds 12 of its stated 100 bytes)"},
    {"ArchiveCutShort",
     [](auto& a) {
         WriteSeveralMethods(a);
         // Removes the end record, as the same cut does among the extraction failures above, so
         // testing has to refuse the archive when opening it.
         Truncate(a, fs::file_size(a) - 30);
     },
     DUNZIP_OPEN_FAILED, "it is not a zip archive, or its end is missing"},
};

void PrintTo(const TestCase& c, std::ostream* os) { *os << c.label; }

class TestActions : public DunzipTest, public ::testing::WithParamInterface<TestCase> {};

TEST_P(TestActions, FindWhatExtractingFindsAndWriteNothing) {
    const TestCase& c = GetParam();
    c.prepare(archive);
    const Files before = Snapshot(tmp.path());

    std::vector<UnzipProgress> progress;
    // Testing has to come before extracting, because a successful extraction fills the destination
    // and the comparison with the snapshot would fail.
    const UnzipResult tested = RunOn(TUnzipFile::TestAction, archive, dest, &progress);

    EXPECT_EQ(tested.status, c.status) << tested.error;
    EXPECT_EQ(tested.ok, c.status == DUNZIP_OK);
    // For the row without an error the expected text is empty and matches anything; that case is
    // decided by the status and ok checks above.
    EXPECT_THAT(tested.error, HasSubstr(c.error));
    EXPECT_EQ(Snapshot(tmp.path()), before);  // the destination empty, nothing beside it

    const UnzipResult extracted = RunOn(TUnzipFile::ExtractAction, archive, dest);
    EXPECT_EQ(extracted.status, tested.status);
    // Comparing the full texts ties the two actions together: a damage found by one must be found
    // by the other and described in the same words.
    EXPECT_EQ(extracted.error, tested.error);
    if (!tested.ok) {
        EXPECT_EQ(tested.files, 0u);
        return;
    }
    EXPECT_EQ(tested.files, 5u);
    EXPECT_EQ(tested.files, extracted.files);
    EXPECT_EQ(tested.bytes, extracted.bytes);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().membersDone, tested.files);
    EXPECT_EQ(progress.back().bytesDone, tested.bytes);
}

INSTANTIATE_TEST_SUITE_P(Dunzip, TestActions, ::testing::ValuesIn(kTestCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DunzipTest, TestingNeedsNoDestinationAndWritesNowhereElse) {
    ZipBuilder().Add("a.txt", "a").Add("dir/b.txt", Pages(5, 30000)).Write(archive);
    const fs::path here = tmp / "here";
    fs::create_directory(here);
    CurrentFolder inside(here);  // where a missing destination would land

    // Three ways of naming no destination: an empty string through the component, and a null
    // pointer straight to the module for testing and for planning.
    const UnzipResult viaComponent = RunOn(TUnzipFile::TestAction, archive, "");
    const Module::Run viaModule = Module().Extract(archive, "", 0, 0, DUNZIP_ACTION_TEST);  // NULL
    const Module::Run planned = Module().Extract(archive, "", 0, 0, DUNZIP_ACTION_PLAN);

    EXPECT_TRUE(viaComponent.ok) << viaComponent.error;
    EXPECT_EQ(viaComponent.files, 2u);
    EXPECT_EQ(viaModule.status, DUNZIP_OK) << viaModule.error;
    EXPECT_EQ(viaModule.last.members_done, 2u);
    EXPECT_EQ(planned.status, DUNZIP_OK) << planned.error;
    EXPECT_EQ(Entries(tmp.path()), (std::set<std::string>{"backup.zip", "dest", "here"}));
    EXPECT_TRUE(Snapshot(here).empty());
    EXPECT_TRUE(Snapshot(dest).empty());

    // The clean runs above could also pass if nothing were decoded. Breaking a CRC shows that the
    // data is really read when no destination is given.
    BreakStatedCrc(archive, "dir/b.txt");
    const UnzipResult damaged = RunOn(TUnzipFile::TestAction, archive, "");
    EXPECT_EQ(damaged.status, DUNZIP_DAMAGED);
    EXPECT_EQ(damaged.error, "the member dir/b.txt is damaged (CRC error)");
}

// --- stopping on the caller's request --------------------------------------------------------

struct StopCase {
    const char* label;
    int action;
    // Sees all the progress reports so far, so a row can fix the moment of stopping by what has
    // been reported and not by time, which would vary between machines.
    std::function<bool(const std::vector<UnzipProgress>& reports)> stopWhen;  // asked with the reports so far
    bool stops;
};

bool EveryMemberDone(const std::vector<UnzipProgress>& reports) {
    // The check for an empty list comes first because back() on an empty vector is undefined, and
    // the stop callback may be asked before any report has arrived.
    return !reports.empty() && reports.back().membersDone == reports.back().membersTotal;
}

const StopCase kStopCases[] = {
    {"ExtractAfterTheFirstReport", TUnzipFile::ExtractAction, [](auto& r) { return !r.empty(); }, true},
    {"ExtractAfterTheSecondReport", TUnzipFile::ExtractAction, [](auto& r) { return r.size() >= 2; }, true},
    // Every file is on disk by then, and must go again.
    {"ExtractOnceEveryMemberIsWritten", TUnzipFile::ExtractAction, EveryMemberDone, true},
    {"ExtractNeverStopped", TUnzipFile::ExtractAction, [](auto&) { return false; }, false},
    {"TestAfterTheFirstReport", TUnzipFile::TestAction, [](auto& r) { return !r.empty(); }, true},
    {"TestOnceEveryMemberIsChecked", TUnzipFile::TestAction, EveryMemberDone, true},
    {"TestNeverStopped", TUnzipFile::TestAction, [](auto&) { return false; }, false},
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class Stopping : public DunzipTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stopping, EndsWithNothingLeftOrRunsToTheEnd) {
    const StopCase& c = GetParam();
    ZipBuilder zip;
    // Contains the file that was there before, because the comparison covers the whole destination
    // after the run.
    Files expected = {{"existing.dat", "kept"}};
    for (std::size_t i = 0; i < 60; ++i) {
        const std::string name = Numbered("t", i, ".DB");
        zip.Add("Tables/" + name, Pages(i, 20000));
        expected[name] = Pages(i, 20000);
    }
    zip.Add("big.bin", Pages(99, 8 * kMB));  // streamed, so a worker meets the stop within it
    expected["big.bin"] = Pages(99, 8 * kMB);
    zip.Write(archive);
    WriteFile(dest / "existing.dat", "kept");
    const Files before = Snapshot(tmp.path());

    std::vector<UnzipProgress> reports;
    int asked = 0;
    std::set<std::thread::id> askers;
    TUnzipFile unzip(VOK_MODULE_PATH);
    UnzipRequest request{c.action, archive.string(), dest.string()};
    request.progress = [&](const UnzipProgress& p) { reports.push_back(p); };
    // Reads the list that the progress callback fills, without a lock. That works because both run
    // on the calling thread, which the check on askers confirms for this callback.
    request.stop = [&] {
        ++asked;
        askers.insert(std::this_thread::get_id());
        return c.stopWhen(reports);
    };
    const UnzipResult r = unzip.Run(request);

    // Also guards the rows that do not stop: they would pass without meaning if the callback were
    // never asked.
    EXPECT_GT(asked, 0);
    EXPECT_EQ(askers, (std::set<std::thread::id>{std::this_thread::get_id()}));
    if (c.stops) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, DUNZIP_STOPPED);
        EXPECT_EQ(r.error, "it was stopped before it finished");
        EXPECT_EQ(r.files, 0u);
        // Holds even when all files had been written before the stop. The archive and existing.dat
        // are part of the comparison, so neither may be touched by the clean-up.
        EXPECT_EQ(Snapshot(tmp.path()), before);
        return;
    }
    ASSERT_TRUE(r.ok) << r.error;
    // Sixty table files and big.bin. existing.dat is in the expected snapshot but was not written
    // by this run, so it is not counted.
    EXPECT_EQ(r.files, 61u);
    if (c.action == TUnzipFile::ExtractAction)
        EXPECT_EQ(Snapshot(dest), expected);
    else
        EXPECT_EQ(Snapshot(tmp.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Dunzip, Stopping, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DunzipTest, ExceptionFromTheStopCallbackStopsAndReachesTheCaller) {
    ZipBuilder().Add("a.txt", "a").Add("b.txt", Pages(1, 30000)).Write(archive);
    TUnzipFile unzip(VOK_MODULE_PATH);
    UnzipRequest request{TUnzipFile::ExtractAction, archive.string(), dest.string()};
    // The return type must be spelled out. A body that only throws would be deduced as void, which
    // does not convert to a callback returning bool.
    request.stop = []() -> bool { throw std::runtime_error("terminal gone"); };

    EXPECT_THROW(unzip.Run(request), std::runtime_error);
    // The exception must not skip the clean-up: whatever had been written when the callback threw
    // has to be gone by the time the caller sees it.
    EXPECT_TRUE(Snapshot(dest).empty());
}

}  // namespace
