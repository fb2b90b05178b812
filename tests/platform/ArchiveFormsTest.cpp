// SPDX-License-Identifier: MIT
// Archives as real producers write them, made at test time by the tools themselves, and the
// structural oddities other readers accept, built byte by byte: each is restored exactly, with
// each member's exact stored time, or refused with its reason and the destination untouched.

#include "platform/UnzipFile.h"

#include "dunzip/dunzip.h"
#include "fixtures/RawZip.h"
#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#include <zstd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vok;
using namespace vok::test;
using ::testing::HasSubstr;

namespace {

using Files = std::map<std::string, std::string>;
using Times = std::map<std::string, std::timespec>;

std::string Text(std::size_t size) {
    std::string s;
    for (std::size_t line = 0; s.size() < size; ++line)
        s += std::to_string(line) + "|" + std::to_string(line * 7919 % 100003) + "|customer record, Main Street\n";
    s.resize(size);
    return s;
}

std::string Noise(std::size_t size) {
    std::mt19937 random(7);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

// kBig spans several of the module's buffers and Deflate64's window, so each decoder streams.
const std::string kA = Text(40000), kB = Noise(5000), kBig = Text(3 << 20);
// 05:06:07 and a fraction: odd seconds, which a DOS time cannot hold.
constexpr std::timespec kTimeA{1718773567, 123456700}, kTimeB{1672628645, 0};

// The members the tools pack, under a folder, as a backup holds them.
void MakeSources(const fs::path& src) {
    fs::create_directories(src / "data");
    WriteFile(src / "a.txt", kA);
    WriteFile(src / "data" / "b.bin", kB);
    WriteFile(src / "empty.txt", "");
    WriteFile(src / "data" / "big.log", kBig);
    const std::timespec a[2] = {kTimeA, kTimeA}, b[2] = {kTimeB, kTimeB};
    if (utimensat(AT_FDCWD, (src / "a.txt").c_str(), a, 0) != 0 ||
        utimensat(AT_FDCWD, (src / "data" / "big.log").c_str(), b, 0) != 0 ||
        utimensat(AT_FDCWD, (src / "data" / "b.bin").c_str(), b, 0) != 0 ||
        utimensat(AT_FDCWD, (src / "empty.txt").c_str(), b, 0) != 0)
        throw std::runtime_error("cannot set the sources' times");
}

// A tool that is missing or fails fails the row: every tool here is in scripts/setup.
void Sh(const fs::path& cwd, const std::string& command) {
    const std::string line = "cd '" + cwd.string() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

const Files kSources = {{"a.txt", kA}, {"b.bin", kB}, {"big.log", kBig}, {"empty.txt", ""}};
constexpr std::timespec Seconds(const std::timespec& t) { return {t.tv_sec, 0}; }
// Seconds only, as the extended timestamp field holds them.
const Times kUnixTimes = {{"a.txt", Seconds(kTimeA)}, {"b.bin", kTimeB}, {"empty.txt", kTimeB}};
// 100 ns steps, as the NTFS field holds them.
const Times kNtfsTimes = {{"a.txt", kTimeA}, {"b.bin", kTimeB}, {"empty.txt", kTimeB}};
// Two-second steps, in local time.
const Times kDosTimes = {
    {"a.txt", {kTimeA.tv_sec - 1, 0}}, {"b.bin", {kTimeB.tv_sec - 1, 0}}, {"empty.txt", {kTimeB.tv_sec - 1, 0}}};

const char* const kSourceNames = "a.txt data/b.bin data/big.log empty.txt";

std::string Python(const char* method) {
    return std::string("python3 -c \"import zipfile; z = zipfile.ZipFile('../out.zip', 'w', zipfile.") + method +
           "); [z.write(n) for n in '" + kSourceNames + "'.split()]; z.close()\"";
}

// --- byte-built members ----------------------------------------------------------------

std::string Le(std::uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}

std::string Field(std::uint16_t id, const std::string& body) { return Le(id, 2) + Le(body.size(), 2) + body; }
std::string UnixTimeField(std::time_t t) { return Field(0x5455, "\x01" + Le(static_cast<std::uint32_t>(t), 4)); }
std::string NtfsField(const std::timespec& t) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull +
                                static_cast<std::uint64_t>(t.tv_nsec) / 100;
    return Field(0x000a, Le(0, 4) + Le(1, 2) + Le(24, 2) + Le(ticks, 8) + Le(ticks, 8) + Le(ticks, 8));
}
std::string UnicodePathField(const std::string& raw, const std::string& utf8) {
    return Field(0x7075, "\x01" + Le(Crc32(raw), 4) + utf8);
}

std::string Xz(const std::string& data) {
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    std::size_t at = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &at, out.size()) != LZMA_OK)
        throw std::runtime_error("xz");
    out.resize(at);
    return out;
}

// Zip's LZMA form without the end marker, which 7-Zip and Python always write: the stream
// ends at the member's size.
std::string LzmaWithoutEndMarker(const std::string& data) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6)) throw std::runtime_error("lzma preset");
    options.ext_flags = 0;
    options.ext_size_low = static_cast<std::uint32_t>(data.size());
    options.ext_size_high = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string properties(5, '\0');
    lzma_filter plain = {LZMA_FILTER_LZMA1, &options};
    if (lzma_properties_encode(&plain, reinterpret_cast<std::uint8_t*>(properties.data())) != LZMA_OK)
        throw std::runtime_error("lzma properties");
    std::string out(data.size() + 1024, '\0');
    std::size_t at = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                               reinterpret_cast<std::uint8_t*>(out.data()), &at, out.size()) != LZMA_OK)
        throw std::runtime_error("lzma");
    out.resize(at);
    return std::string("\x10\x02\x05\x00", 4) + properties + out;
}

std::string Zstd(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
    return out;
}

HostileEntry Member(const std::string& name, const std::string& data) {
    HostileEntry e;
    e.name = name;
    e.data = data;
    return e;
}

HostileEntry Packed(const std::string& name, const std::string& data, std::uint16_t method, const std::string& packed) {
    HostileEntry e = Member(name, data);
    e.method = method;
    e.packed = packed;
    return e;
}

// What a DOS time of the byte builder's entries means here: local time.
std::timespec BuiltDosTime() {
    std::tm tm{};
    tm.tm_year = 120;
    tm.tm_mon = 5;
    tm.tm_mday = 19;
    tm.tm_hour = 12;
    tm.tm_min = 30;
    tm.tm_isdst = -1;
    return {std::mktime(&tm), 0};
}

// --- the table -------------------------------------------------------------------------

struct Row {
    const char* label;
    // Writes the archive; src holds the sources, already made.
    std::function<void(const fs::path& src, const fs::path& archive)> make;
    Files files = {};  // restored: exactly these
    Times times = {};  // restored: these names carry exactly these times
    std::vector<std::string> warnings = {};
    int status = DUNZIP_OK;  // refused: the status and a part of the text
    std::string error = "";
};

std::function<void(const fs::path&, const fs::path&)> Tool(const std::string& command) {
    return [command](const fs::path& src, const fs::path&) { Sh(src, command); };
}

std::function<void(const fs::path&, const fs::path&)> Built(const std::vector<HostileEntry>& entries,
                                                            const HostileLayout& layout = {}) {
    return [entries, layout](const fs::path&, const fs::path& archive) { WriteHostileZip(archive, entries, layout); };
}

const std::string kSig64("PK\x06\x06", 4), kLocator64("PK\x06\x07", 4);

const Row kRows[] = {
    // Made by the tools, from the sources.
    {"InfoZipDeflate", Tool(std::string("zip -q ../out.zip ") + kSourceNames), kSources, kUnixTimes},
    {"InfoZipStore", Tool(std::string("zip -q -0 ../out.zip ") + kSourceNames), kSources, kUnixTimes},
    {"InfoZipBzip2", Tool(std::string("zip -q -Z bzip2 ../out.zip ") + kSourceNames), kSources, kUnixTimes},
    // mysqldump | zip backup.zip -: the member "-" carries the pipe's mode.
    {"InfoZipFromAPipe", Tool("cat a.txt | zip -q ../out.zip -"), {{"-", kA}}},
    {"SevenZipDeflate", Tool(std::string("7z a -tzip ../out.zip ") + kSourceNames), kSources, kNtfsTimes},
    {"SevenZipLzma", Tool(std::string("7z a -tzip -mm=LZMA ../out.zip ") + kSourceNames), kSources, kNtfsTimes},
    {"SevenZipBzip2", Tool(std::string("7z a -tzip -mm=BZip2 ../out.zip ") + kSourceNames), kSources, kNtfsTimes},
    {"SevenZipDeflate64", Tool(std::string("7z a -tzip -mm=Deflate64 ../out.zip ") + kSourceNames), kSources,
     kNtfsTimes},
    {"SevenZipPpmd", Tool(std::string("7z a -tzip -mm=PPMd ../out.zip ") + kSourceNames), kSources, kNtfsTimes},
    {"PythonLzma", Tool(Python("ZIP_LZMA")), kSources, kDosTimes},
    {"PythonBzip2", Tool(Python("ZIP_BZIP2")), kSources, kDosTimes},
    {"Bsdtar", Tool(std::string("bsdtar --format zip -cf ../out.zip ") + kSourceNames), kSources, kUnixTimes},
    {"BsdtarStore",
     Tool(std::string("bsdtar --format zip --options zip:compression=store -cf ../out.zip ") + kSourceNames), kSources,
     kUnixTimes},

    // The structures other readers take, byte by byte.
    {"Zip64SignaturesInsideANameAndData",
     Built({[] {
                HostileEntry e = Member("a" + kSig64 + ".txt", kSig64 + kLocator64 + "data");
                e.zip64 = true;
                return e;
            }(),
            Member(kLocator64 + ".txt", kLocator64)}),
     {{"a" + kSig64 + ".txt", kSig64 + kLocator64 + "data"}, {kLocator64 + ".txt", kLocator64}}},
    // A field whose length runs past the extra area: what came before it still counts.
    {"ExtraFieldRunningPastItsArea",
     Built({[] {
         HostileEntry e = Member("a.txt", "a");
         e.extra = UnixTimeField(kTimeB.tv_sec) + Le(0x9999, 2) + Le(64, 2) + "ab";
         return e;
     }()}),
     {{"a.txt", "a"}}, {{"a.txt", kTimeB}}},
    {"ExtraFieldPaddedToAlignment",
     Built({[] {
         HostileEntry e = Member("a.txt", "a");
         e.extra = std::string(3, '\0');
         return e;
     }()}),
     {{"a.txt", "a"}}},
    {"CommentLongerThanStated", Built({Member("a.txt", "a")}, {"", "backup of Monday", -5}), {{"a.txt", "a"}}},
    {"CommentShorterThanStated", Built({Member("a.txt", "a")}, {"", "backup", 40}), {{"a.txt", "a"}}},
    // The last end record's bytes in the comment point nowhere; the real one comes before.
    {"CommentHoldingAnEndRecord",
     Built({Member("a.txt", "a")}, {"", std::string("PK\x05\x06", 4) + Le(0, 4) + Le(1, 2) + Le(1, 2) + Le(46, 4) +
                                            Le(0x7fffff, 4) + Le(0, 2)}),
     {{"a.txt", "a"}}},
    {"PrependedStub", Built({Member("a.txt", "a"), Member("d/b.txt", kA)}, {"MZ" + std::string(4094, '\x90')}),
     {{"a.txt", "a"}, {"b.txt", kA}}},
    {"PrependedStubBeforeZip64Records",
     Built({Member("a.txt", "a"), Member("d/b.txt", kA)}, {"MZ" + Noise(3000), "", 0, true}),
     {{"a.txt", "a"}, {"b.txt", kA}}},
    {"LzmaWithoutEndMarker", Built({Packed("l.txt", kA, 14, LzmaWithoutEndMarker(kA))}), {{"l.txt", kA}}},
    {"XzMember", Built({Packed("x.txt", kA, 95, Xz(kA))}), {{"x.txt", kA}}},
    {"ZstandardMember", Built({Packed("z.txt", kA, 93, Zstd(kA))}), {{"z.txt", kA}}},
    {"ZstandardUnderItsOldNumber", Built({Packed("z.txt", kA, 20, Zstd(kA))}), {{"z.txt", kA}}},
    {"UnicodePathField",
     Built({[] {
         HostileEntry e = Member("caf\x82.txt", "u");
         e.flags = 0;
         e.extra = UnicodePathField(e.name, "\xCE\xA9mega.txt");
         return e;
     }()}),
     {{"\xCE\xA9mega.txt", "u"}}},
    // The field describes a name since changed: the stored name, as code page 437.
    {"UnicodePathFieldOfAnotherName",
     Built({[] {
         HostileEntry e = Member("caf\x82.txt", "u");
         e.flags = 0;
         e.extra = UnicodePathField("cafe.txt", "\xCE\xA9mega.txt");
         return e;
     }()}),
     {{"caf\xC3\xA9.txt", "u"}}},
    {"CodePage437Name",
     Built({[] {
         HostileEntry e = Member("\x8e\x99.txt", "d");
         e.flags = 0;
         return e;
     }()}),
     {{"\xC3\x84\xC3\x96.txt", "d"}}},
    {"TimesFromTheExtendedFieldThenNtfsThenDos",
     Built({[] {
                HostileEntry e = Member("both.txt", "1");
                e.extra = NtfsField(kTimeA) + UnixTimeField(kTimeB.tv_sec);
                return e;
            }(),
            [] {
                HostileEntry e = Member("ntfs.txt", "2");
                e.extra = NtfsField(kTimeA);
                return e;
            }(),
            Member("dos.txt", "3")}),
     {{"both.txt", "1"}, {"ntfs.txt", "2"}, {"dos.txt", "3"}},
     {{"both.txt", kTimeB}, {"ntfs.txt", kTimeA}, {"dos.txt", BuiltDosTime()}}},
    {"LocalHeaderNamesItOtherwise",
     Built({[] {
         HostileEntry e = Member("dir/a.txt", "a");
         e.localName = "dir/other.txt";
         return e;
     }()}),
     {{"a.txt", "a"}}, {}, {"dir/a.txt: its local header gives it another name"}},

    // Refused.
    {"UnknownMethod", Built({Member("a.txt", "a"), Packed("m.bin", "m", 77, "m")}), {}, {}, {}, DUNZIP_UNSUPPORTED,
     "the member m.bin uses compression method 77, which cannot be read"},
    {"DamagedXz", Built({Member("a.txt", "a"), Packed("x.bin", kA, 95, Noise(300))}), {}, {}, {}, DUNZIP_DAMAGED,
     "the member x.bin is damaged (invalid XZ data)"},
    {"LzmaCutShort",
     Built({Member("a.txt", "a"), Packed("l.bin", kA, 14, LzmaWithoutEndMarker(kA).substr(0, 900))}), {}, {}, {},
     DUNZIP_DAMAGED, "the member l.bin is damaged (its compressed data ends early)"},
    {"TruncatedZstandard", Built({Member("a.txt", "a"), Packed("z.bin", kB, 93, Zstd(kB).substr(0, 2000))}), {}, {}, {},
     DUNZIP_DAMAGED, "the member z.bin is damaged (its compressed data ends early)"},
    {"Zip64RecordMissing",
     [](const fs::path&, const fs::path& archive) {
         std::string bytes = HostileZip({Member("a.txt", "a")}, {"", "", 0, true});
         bytes.replace(bytes.rfind(kSig64), 4, "XXXX");
         WriteFile(archive, bytes);
     },
     {}, {}, {}, DUNZIP_OPEN_FAILED, "it is not a readable zip archive (its central directory cannot be found)"},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.label; }

class ArchiveForms : public ::testing::TestWithParam<Row> {
protected:
    TempDir tmp;
};

TEST_P(ArchiveForms, AreRestoredExactlyWithTheirTimesOrRefusedWithNothingWritten) {
    const Row& row = GetParam();
    const fs::path src = tmp / "src", archive = tmp / "out.zip", dest = tmp / "dest";
    MakeSources(src);
    row.make(src, archive);
    fs::create_directory(dest);
    if (row.status != DUNZIP_OK) WriteFile(dest / "existing.dat", "kept");
    const Files before = Snapshot(tmp.path());

    TUnzipFile unzip(VOK_MODULE_PATH);
    unzip.lpszZipFile.SetString(archive.string());
    unzip.lpszDestination.SetString(dest.string());
    const UnzipResult r = unzip.RunAction(TUnzipFile::ExtractAction);

    EXPECT_EQ(r.status, row.status) << r.error;
    if (row.status != DUNZIP_OK) {
        EXPECT_THAT(r.error, HasSubstr(row.error));
        EXPECT_EQ(Snapshot(tmp.path()), before);
        return;
    }
    EXPECT_EQ(Snapshot(dest), row.files);
    EXPECT_EQ(r.warnings, row.warnings);
    for (const auto& [name, time] : row.times) {
        struct stat st {};
        ASSERT_EQ(stat((dest / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mtim.tv_sec, time.tv_sec) << name;
        EXPECT_EQ(st.st_mtim.tv_nsec, time.tv_nsec) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Dunzip, ArchiveForms, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
