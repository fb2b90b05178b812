// SPDX-License-Identifier: MIT
// Replays, through the real module, every input the fuzzer kept (regressions/) and every seed
// it starts from, with the fuzz target's own check of the sandbox.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Described.h"
#include "Sandbox.h"
#include "Seeds.h"
#include "platform/UnzipFile.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using Inputs = std::vector<std::pair<std::string, std::string>>;

Inputs Kept(const fs::path& folder) {
    Inputs inputs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (!e.is_regular_file() || e.path().filename() == "README") continue;
        std::ifstream in(e.path(), std::ios::binary);
        inputs.push_back(
            {e.path().filename().string(), {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}});
    }
    return inputs;
}

void Replay(const Inputs& inputs) {
    fuzz::Sandbox sandbox(fuzz::SandboxBase());
    const fs::path cwd = fs::current_path();
    fs::current_path(sandbox.root());
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        sandbox.Prepare(fuzz::ArchiveFor(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        TUnzipFile unzip(VOK_MODULE_PATH);
        Secret password;
        password.Assign(fuzz::kPassword, std::strlen(fuzz::kPassword));
        const UnzipResult r = unzip.Run({TUnzipFile::ExtractAction,
                                         sandbox.archive().string(),
                                         sandbox.destination().string(),
                                         0,
                                         {},
                                         {},
                                         &password});
        EXPECT_EQ(sandbox.Check(r.ok, r.files, r.bytes), "") << "status " << r.status << ": " << r.error;
        if (!r.ok) {
            EXPECT_NE(r.error, "") << "a failure without a reason";
        }
    }
    fs::current_path(cwd);
}

// The seeds keep the test meaningful while regressions/ is empty.
TEST(FuzzRegressions, KeptInputsAndSeedsStayInTheirFolder) {
    Inputs inputs = fuzz::SeedArchives(VOK_TEST_DATA);
    ASSERT_GT(inputs.size(), 20u);
    for (auto& kept : Kept(VOK_FUZZ_REGRESSIONS)) inputs.push_back(std::move(kept));
    Replay(inputs);
}

}  // namespace
}  // namespace vok
