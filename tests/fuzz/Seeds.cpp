// SPDX-License-Identifier: MIT
#include "Seeds.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "fixtures/RawZip.h"
#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"

namespace fs = std::filesystem;

namespace vok::fuzz {

namespace {

// Collects the fuzzer's seeds as pairs of name and bytes in one vector, which SeedArchives owns
// and passes by reference to its helpers. Archives from the test builders come first, then
// descriptions beginning with S, then the output of command-line tools run in a temporary folder,
// and last the zip files below testData. Finished files are read back whole through Bytes, which
// gives an empty string for one that cannot be opened.
std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads from the highest byte down, so 14 00 gives 20. There is no bounds check: the caller must
// know that at + bytes lies within s, and more than 4 bytes would not fit the result.
std::uint32_t Le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

std::string Le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// Each member of an archive the old tools wrote, alone in an archive of its own: whole, most
// are larger than the fuzzer's inputs may be. Their local headers follow each other, with
// sizes and CRC in them, so each one is copied with a central record made from it.
void OldMethodMembers(const fs::path& archive, std::vector<std::pair<std::string, std::string>>& seeds) {
    const std::string zip = Bytes(archive);
    // 30 is the fixed length of a local header, so the size test must come before Le reads the
    // signature. The walk ends at the first record of another kind, normally the central
    // directory.
    for (std::size_t at = 0, n = 0; at + 30 <= zip.size() && Le(zip, at, 4) == 0x04034b50; ++n) {
        const std::uint32_t packed = Le(zip, at + 18, 4), name = Le(zip, at + 26, 2), extra = Le(zip, at + 28, 2);
        // With a 5-byte name, 4 bytes of extra field and 100 packed bytes at offset 0, end is 139
        // and the copy below takes 135 bytes. A member that runs past the file ends the walk.
        const std::size_t end = at + 30 + name + extra + packed;
        if (end > zip.size()) break;
        std::string one = zip.substr(at, 30 + name) + zip.substr(at + 30 + name + extra, packed);
        // The extra field was left out of the copy, so its length at offset 28 must become 0, or a
        // reader would skip the first bytes of the data.
        one.replace(28, 2, Le(0, 2));  // no extra field
        // The 24 bytes from offset 4 of a local header, version needed through name length, stand
        // in the same order in a central record, so they are copied as one block.
        const std::string central = Le(0x02014b50, 4) + Le(20, 2) + zip.substr(at + 4, 24) + Le(0, 2) + Le(0, 2) +
                                    Le(0, 2) + Le(0, 2) + Le(0, 4) + Le(0, 4) +
                                    zip.substr(at + 30, name);  // no extra, comment or attributes; at 0
        // The right side is built before anything is appended, so one.size() is still the length
        // of the local record, which is where the central directory starts.
        one += central + Le(0x06054b50, 4) + Le(0, 4) + Le(1, 2) + Le(1, 2) +
               Le(static_cast<std::uint32_t>(central.size()), 4) + Le(static_cast<std::uint32_t>(one.size()), 4) +
               Le(0, 2);
        seeds.emplace_back("old-" + archive.stem().string() + "-" + std::to_string(n), one);
        at = end;
    }
}

// A description (Described.h) of one member of each method: every decoder has a seed.
std::string EveryMethod(std::uint8_t shape) {
    std::string d = "S";
    d += static_cast<char>(8);
    d += static_cast<char>(shape);
    // The lengths given to std::string count the length byte too: 5 is one byte of length and four
    // of content.
    if (shape & 1) d += std::string("\x04MZ\x90\x90", 5);
    // The literal is in two pieces because a, b and c are hex digits, which the escape \x03 would
    // otherwise take in.
    if (shape & 2)
        d += std::string(
            "\x03"
            "abc",
            4);
    if (shape & 4) d += '\x09';
    if (shape & 64) d += '\x03';  // parts of 64 bytes
    for (char method = 0; method < 8; ++method) {
        const std::string name = "m" + std::to_string(method) + ".txt";
        // to_string sees the char as a number, so the names run from m0.txt to m7.txt, each with a
        // length byte of 6.
        d += static_cast<char>(name.size()) + name;
        d += static_cast<char>(16);  // a long run
        d += method;
        // The explicit 3 is needed because the literal starts with a zero byte, where a plain C
        // string would end.
        d += std::string("\x00\x90\x00", 3) + static_cast<char>('a' + method);
        // Bit 32 counts only together with bit 16: shape 48 adds 16 bytes to each member, shape 16
        // adds 11.
        if (shape & 16) d += std::string((shape & 32) ? 16 : 11, static_cast<char>('s' + method));  // salt, header
    }
    return d;
}

// The archives real tools write, for what they hold that the byte builder does not.
void ToolMade(std::vector<std::pair<std::string, std::string>>& seeds) {
    test::TempDir tmp;
    std::string text;
    // Multiplying by 7919 modulo 100003 gives scattered but repeatable numbers, 0, 7919, 15838 and
    // on, so the text is the same in each run and neither random nor one long repeat.
    for (int line = 0; text.size() < 70000; ++line) text += std::to_string(line * 7919 % 100003) + "|record\n";
    // The unnamed stream is closed at the end of the statement, so the file is complete before a
    // tool reads it.
    std::ofstream(tmp / "a.txt") << text;
    std::ofstream(tmp / "b.txt") << "small";
    const std::pair<const char*, const char*> tools[] = {
        {"tool-zip", "zip -q out.zip a.txt b.txt"},
        {"tool-zip-bzip2", "zip -q -Z bzip2 out.zip a.txt b.txt"},
        {"tool-zip-pipe", "cat b.txt | zip -q out.zip -"},
        {"tool-7z-lzma", "7z a -tzip -mm=LZMA out.zip a.txt b.txt"},
        {"tool-7z-bzip2", "7z a -tzip -mm=BZip2 out.zip a.txt b.txt"},
        {"tool-7z-deflate64", "7z a -tzip -mm=Deflate64 out.zip a.txt b.txt"},
        {"tool-7z-ppmd", "7z a -tzip -mm=PPMd out.zip a.txt b.txt"},
        {"tool-python-lzma",
         "python3 -c \"import zipfile; z = zipfile.ZipFile('out.zip', 'w', zipfile.ZIP_LZMA); "
         "z.write('a.txt'); z.write('b.txt'); z.close()\""},
        {"tool-bsdtar", "bsdtar --format zip -cf out.zip a.txt b.txt"},
        // The last part of a split archive, out.z01 and on beside it.
        {"tool-zip-split",
         "python3 -c \"import random; random.seed(1); open('r.bin', 'wb').write(random.randbytes(150000))\" && "
         "zip -q -s 64k out.zip r.bin b.txt"},
    };
    for (const auto& [name, command] : tools) {
        // zip and 7z add to an archive that exists, so a leftover out.zip would mix one tool's
        // members into the next seed.
        fs::remove(tmp / "out.zip");
        const std::string line = "cd '" + tmp.path().string() + "' && " + command + " >/dev/null 2>&1";
        // A tool that is not installed also gives a nonzero status, so every tool in the table is
        // required and the exception leaves SeedArchives without a result.
        if (std::system(line.c_str()) != 0) throw std::runtime_error(std::string("failed: ") + command);
        // For the split archive this is the last part alone: 150000 random bytes do not shrink and
        // fill two parts of 65536, leaving about 19000 bytes and b.txt for out.zip.
        seeds.emplace_back(name, Bytes(tmp / "out.zip"));
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SeedArchives(const fs::path& testData) {
    std::vector<std::pair<std::string, std::string>> seeds;
    test::TempDir tmp;
    const fs::path a = tmp / "a.zip";
    // Every call reuses the path a, so the bytes must be read back before the next archive is
    // written.
    const auto built = [&](const std::string& name, const test::ZipBuilder& zip) {
        zip.Write(a);
        seeds.emplace_back(name, Bytes(a));
    };
    test::ZipMember secret;
    secret.name = "secret.txt";
    secret.content = "secret";
    secret.password = "pw";

    built("deflated", test::ZipBuilder().Add("dir/a.txt", "hello hello hello").Add("b.txt", std::string(3000, 'b')));
    built("stored", test::ZipBuilder().Add("a.txt", "stored text", false).Add("c/d.txt", "more", false));
    built("folders-and-link", test::ZipBuilder().Directory("d/").Add("d/f.txt", "f").Symlink("l", "/etc/passwd"));
    built("names",
          test::ZipBuilder().Add("../up.txt", "u").Add("/abs.txt", "a").Add("C:\\w\\x.txt", "x").Add("x/..", "p"));
    built("duplicates", test::ZipBuilder().Add("a/same.txt", "1").Add("b\\same.txt", "2"));
    built("encrypted", test::ZipBuilder().Add("plain.txt", "plain").Add(secret));

    test::WriteRawZip(a, {{"same.txt", "first"}, {"same.txt", "second"}, {"fifo", "", {}, S_IFIFO | 0644}});
    seeds.emplace_back("raw-types", Bytes(a));
    // The numbers contradict the data on both sides: 500 beside 5 bytes, 3 beside 5000.
    test::WriteRawZip(a, {{"short.bin", "short", 500u, S_IFREG | 0644, true},
                          {"long.bin", std::string(5000, 'l'), 3u, S_IFREG | 0644, true}});
    seeds.emplace_back("raw-sizes", Bytes(a));

    // Records that disagree: the end record's count against the directory's records, the
    // local header against the central record, an empty Unicode path before a valid one.
    const std::vector<test::RawMember> three = {{"file1", "one"}, {"file2", "two"}, {"file3", "three"}};
    seeds.emplace_back("count-lower", test::RawZip(three, {.count = 2}));
    seeds.emplace_back("count-higher", test::RawZip(three, {.count = 5}));
    seeds.emplace_back("count-none-in-all", test::RawZip({{"one.txt", "one"}}, {.count = 0, .countOnDisk = 1}));
    seeds.emplace_back("count-with-a-gap", test::RawZip(three, {.count = 5, .gap = "gap"}));
    seeds.emplace_back("local-disagrees",
                       test::RawZip({{.name = "m.txt", .data = "text", .deflate = true, .localMethod = 0},
                                     {.name = "c.txt", .data = "text", .localCrc = 1},
                                     {.name = "p.txt", .data = "text", .deflate = true, .localPacked = 5}}));
    // Each field's size covers a version byte, a 4-byte CRC of the header's name and the new name:
    // 5 leaves an empty name, 0x0a leaves the five letters of w.txt. A longer name needs a larger
    // size.
    const std::string unicodePath = std::string("\x75\x70\x05\x00\x01", 5) + Le(test::Crc32("u.txt"), 4) +
                                    std::string("\x75\x70\x0a\x00\x01", 5) + Le(test::Crc32("u.txt"), 4) + "w.txt";
    seeds.emplace_back("unicode-path-empty",
                       test::RawZip({{.name = "u.txt", .data = "u", .flags = 0, .extra = unicodePath}}));

    seeds.emplace_back("zip64", test::HostileZip({{"one.txt", "one", true}, {"d/two.txt", "two", true}}));
    seeds.emplace_back("descriptors",
                       test::HostileZip({{"one.txt", "one", false, true}, {"two.txt", "two two", false, true}}));
    seeds.emplace_back("zip64-descriptors", test::HostileZip({{"one.txt", "one", true, true}}));
    test::HostileEntry copy{"copy.bin", ""};
    // 0 is the index of orig.bin in the list below, so that entry must stay first.
    copy.sharesDataOf = 0;
    seeds.emplace_back("overlapping", test::HostileZip({{"orig.bin", std::string(2000, 'o')}, copy}));

    // Descriptions for the fuzz target's "S" inputs: FuzzedDataProvider reads any bytes, so
    // a few random ones give it somewhere to start.
    std::mt19937 random(1);
    for (int i = 0; i < 4; ++i) {
        std::string described = "S";
        for (int k = 0; k < 64 << i; ++k) described.push_back(static_cast<char>(random()));
        seeds.emplace_back("described-" + std::to_string(i), described);
    }

    // 16: traditional encryption, 48: AES-256, 64: split.
    for (const int shape : {0, 1, 6, 8, 15, 16, 48, 56, 64, 72, 80})
        seeds.emplace_back("described-methods-" + std::to_string(shape), EveryMethod(static_cast<std::uint8_t>(shape)));
    ToolMade(seeds);

    std::error_code ec;
    // With ec a missing or unreadable folder ends the walk instead of throwing, and the seeds
    // gathered so far are kept.
    for (auto it = fs::recursive_directory_iterator(testData, ec); !ec && it != fs::end(it); it.increment(ec))
        if (it->path().extension() == ".zip")
            seeds.emplace_back(
                "shared-" + it->path().parent_path().filename().string() + "-" + it->path().stem().string(),
                Bytes(it->path()));
    // The walk above already took these archives whole; here their members are added one by one.
    for (const auto& e : fs::directory_iterator(testData / "old-methods", ec))
        if (e.path().extension() == ".zip") OldMethodMembers(e.path(), seeds);
    return seeds;
}

}  // namespace vok::fuzz
