// SPDX-License-Identifier: MIT
#pragma once
// One archive extracted into one fresh folder, and the check that the extraction kept to it:
// nothing written anywhere else in the sandbox (the current folder included), no link, no
// folder, no second name, no execute or set-id bit, nothing left after a failure. Shared by the
// fuzz target (clang, libFuzzer) and the test that replays what the fuzzer kept.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vok::fuzz {

class Sandbox {
public:
    // A new folder below base, removed with everything in it at the end.
    explicit Sandbox(const std::filesystem::path& base);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Empties the sandbox, writes the archive and makes the destination afresh.
    void Prepare(const std::uint8_t* data, std::size_t size);
    // The same with the parts of a split archive: the last is the archive, the others beside
    // it as archive.z01 and on.
    void Prepare(const std::vector<std::string>& parts);

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& archive() const { return archive_; }
    const std::filesystem::path& destination() const { return destination_; }

    // "" when the run kept to the destination and reported what it wrote; else the breach.
    std::string Check(bool ok, unsigned long long files, unsigned long long bytes) const;

private:
    std::filesystem::path root_, archive_, destination_;
    std::vector<std::pair<std::filesystem::path, std::string>> written_;  // each part, as written
};

// Where sandboxes go: $VOK_FUZZ_DIR, else a memory file system when there is one.
std::filesystem::path SandboxBase();

}  // namespace vok::fuzz
