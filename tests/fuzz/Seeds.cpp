#include "Seeds.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>

#include "fixtures/RawZip.h"
#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"

namespace fs = std::filesystem;

namespace vok::fuzz {

namespace {

std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SeedArchives(const fs::path& testData) {
    std::vector<std::pair<std::string, std::string>> seeds;
    test::TempDir tmp;
    const fs::path a = tmp / "a.zip";
    const auto built = [&](const std::string& name, const test::ZipBuilder& zip) {
        zip.Write(a);
        seeds.push_back({name, Bytes(a)});
    };
    test::ZipMember secret;
    secret.name = "secret.txt";
    secret.content = "secret";
    secret.password = "pw";

    built("deflated", test::ZipBuilder().Add("dir/a.txt", "hello hello hello").Add("b.txt", std::string(3000, 'b')));
    built("stored", test::ZipBuilder().Add("a.txt", "stored text", false).Add("c/d.txt", "more", false));
    built("folders-and-link", test::ZipBuilder().Directory("d/").Add("d/f.txt", "f").Symlink("l", "/etc/passwd"));
    built("names", test::ZipBuilder().Add("../up.txt", "u").Add("/abs.txt", "a").Add("C:\\w\\x.txt", "x").Add("x/..", "p"));
    built("duplicates", test::ZipBuilder().Add("a/same.txt", "1").Add("b\\same.txt", "2"));
    built("encrypted", test::ZipBuilder().Add("plain.txt", "plain").Add(secret));

    test::WriteRawZip(a, {{"same.txt", "first"}, {"same.txt", "second"}, {"fifo", "", {}, S_IFIFO | 0644}});
    seeds.push_back({"raw-types", Bytes(a)});
    test::WriteRawZip(a, {{"short.bin", "short", 500u, S_IFREG | 0644, true}, {"long.bin", std::string(5000, 'l'), 3u, S_IFREG | 0644, true}});
    seeds.push_back({"raw-sizes", Bytes(a)});

    seeds.push_back({"zip64", test::HostileZip({{"one.txt", "one", true}, {"d/two.txt", "two", true}})});
    seeds.push_back({"descriptors", test::HostileZip({{"one.txt", "one", false, true}, {"two.txt", "two two", false, true}})});
    seeds.push_back({"zip64-descriptors", test::HostileZip({{"one.txt", "one", true, true}})});
    test::HostileEntry copy{"copy.bin", ""};
    copy.sharesDataOf = 0;
    seeds.push_back({"overlapping", test::HostileZip({{"orig.bin", std::string(2000, 'o')}, copy})});

    // Descriptions for the fuzz target's "S" inputs: FuzzedDataProvider reads any bytes, so
    // a few random ones give it somewhere to start.
    std::mt19937 random(1);
    for (int i = 0; i < 4; ++i) {
        std::string described = "S";
        for (int k = 0; k < 64 << i; ++k) described.push_back(static_cast<char>(random()));
        seeds.push_back({"described-" + std::to_string(i), described});
    }

    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(testData, ec); !ec && it != fs::end(it); it.increment(ec))
        if (it->path().extension() == ".zip")
            seeds.push_back({"shared-" + it->path().parent_path().filename().string() + "-" + it->path().stem().string(),
                             Bytes(it->path())});
    return seeds;
}

}  // namespace vok::fuzz
