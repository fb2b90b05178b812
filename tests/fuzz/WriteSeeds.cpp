// SPDX-License-Identifier: MIT
// Writes the fuzzer's starting archives into a folder: fuzz_seeds FOLDER.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Seeds.h"

// Creates the given folder if needed, gathers all seeds in memory and then writes each to its own
// file. It returns 2 for a wrong argument count and 1 at the first write seen to fail.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const auto seeds = vok::fuzz::SeedArchives(VOK_TEST_DATA);
    for (const auto& [name, bytes] : seeds) {
        // The seed's name becomes the file name, so a repeated name would overwrite the earlier
        // seed.
        std::ofstream out(folder / (name + ".zip"), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            return 1;
        }
    }
    std::printf("%zu seeds in %s\n", seeds.size(), folder.c_str());
    return 0;
}
