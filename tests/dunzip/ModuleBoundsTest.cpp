// SPDX-License-Identifier: MIT
// What a hostile archive may cost the real module: inputs that are no regular file, one run's
// decoder memory, packed data made slow to search, and a stop that must reach every worker.

#include "dunzip/dunzip.h"
#include "fixtures/PlantedHeaders.h"
#include "fixtures/RawZip.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vok::test;

namespace {

constexpr std::uint64_t kMB = 1ull << 20;

struct Call {
    int action = DUNZIP_ACTION_EXTRACT;
    unsigned threads = 0;
    std::uint64_t parallelLimit = 0;
    std::uint64_t memoryBudget = 0, memoryCap = 0;
    std::function<bool(int asked)> stop;  // asked with the number of times it was asked before
};

struct Outcome {
    int status;
    std::string error;
    std::uint64_t budget, cap, peak;
};

Outcome RunModule(const fs::path& archive, const fs::path& dest, const Call& c) {
    void* module = dlopen(VOK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!module) throw std::runtime_error(dlerror());
    const auto entry = reinterpret_cast<dunzip_fn>(dlsym(module, "dunzip"));
    const std::string zip = archive.string(), to = dest.string();
    struct Asked {
        const Call& call;
        int times = 0;
    } asked{c};
    dunzip_request r{};
    r.struct_size = sizeof r;
    r.action = c.action;
    r.zip_file = zip.c_str();
    r.destination = dest.empty() ? nullptr : to.c_str();
    r.file_spec = "*.*";
    r.options = DUNZIP_NO_DIRECTORY_NAMES;
    r.sub_options = DUNZIP_USO_EXTERNALPROG;
    r.threads = c.threads;
    r.parallel_member_limit = c.parallelLimit;
    r.memory_budget = c.memoryBudget;
    r.memory_cap = c.memoryCap;
    r.context = &asked;
    if (c.stop)
        r.stop = [](void* context) {
            auto* a = static_cast<Asked*>(context);
            return a->call.stop(a->times++) ? 1 : 0;
        };
    dunzip_result result{};
    result.struct_size = sizeof result;
    const int status = entry(&r, &result);
    dlclose(module);
    return {status, result.error, result.memory_budget, result.memory_cap, result.memory_peak};
}

class ModuleBounds : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dest);
        WriteFile(dest / "existing.dat", "kept");
    }
    TempDir tmp;
    fs::path archive = tmp.path() / "backup.zip";
    fs::path dest = tmp.path() / "staging";
};

// --- inputs that are no regular file ---------------------------------------------------------

struct InputCase {
    const char* name;
    std::function<fs::path(const fs::path& folder)> make;
};

const InputCase kInputCases[] = {
    // Opened without O_NONBLOCK it would wait for a writer for ever.
    {"Fifo",
     [](const fs::path& folder) {
         fs::path fifo = folder / "backup.zip";
         if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
         return fifo;
     }},
    {"EndlessDevice", [](const fs::path&) { return fs::path("/dev/zero"); }},
    {"Folder",
     [](const fs::path& folder) {
         fs::create_directory(folder / "backup.zip");
         return folder / "backup.zip";
     }},
};

class NotARegularFile : public ModuleBounds, public ::testing::WithParamInterface<InputCase> {};

TEST_P(NotARegularFile, IsRefusedAtOnceAndNothingIsWritten) {
    const fs::path input = GetParam().make(tmp.path());
    const Tree before = Snapshot(dest);
    for (const int action : {DUNZIP_ACTION_EXTRACT, DUNZIP_ACTION_TEST, DUNZIP_ACTION_PLAN}) {
        Call call;
        call.action = action;
        const Outcome out = RunModule(input, dest, call);
        EXPECT_EQ(out.status, DUNZIP_OPEN_FAILED) << action;
        EXPECT_EQ(out.error, "it is not a regular file") << action;
        EXPECT_EQ(Snapshot(dest), before) << action;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, NotARegularFile, ::testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- one budget of decoder memory ------------------------------------------------------------

// An XZ stream of data whose first block's header states a dictionary of dict bytes: packed
// with a small one, which any larger dictionary decodes the same, so the test needs no
// encoder of that size.
std::string XzWithDictionary(const std::string& data, std::uint32_t dict) {
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    std::size_t size = 0;
    if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()) != LZMA_OK)
        throw std::runtime_error("xz");
    out.resize(size);
    auto* header = reinterpret_cast<std::uint8_t*>(out.data()) + LZMA_STREAM_HEADER_SIZE;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = LZMA_CHECK_CRC32;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(header[0]);
    if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK) throw std::runtime_error("xz block");
    static_cast<lzma_options_lzma*>(filters[0].options)->dict_size = dict;
    // Encoded again in the same room: what the new header does not fill is padding.
    const std::uint32_t headerSize = block.header_size;
    if (lzma_block_header_size(&block) != LZMA_OK || block.header_size > headerSize)
        throw std::runtime_error("xz block header");
    block.header_size = headerSize;
    if (lzma_block_header_encode(&block, header) != LZMA_OK) throw std::runtime_error("xz block header");
    lzma_filters_free(filters, nullptr);
    return out;
}

// An XZ stream of blocks of blockSize bytes each, their sizes in their headers, as xz -T
// writes them.
std::string XzInBlocks(const std::string& data, std::uint64_t blockSize) {
    lzma_mt mt{};
    mt.threads = 1;
    mt.block_size = blockSize;
    mt.preset = 0;
    mt.check = LZMA_CHECK_CRC32;
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_encoder_mt(&strm, &mt) != LZMA_OK) throw std::runtime_error("xz mt");
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    strm.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    strm.avail_in = data.size();
    strm.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    strm.avail_out = out.size();
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    out.resize(out.size() - strm.avail_out);
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) throw std::runtime_error("xz mt");
    return out;
}

// Sets the dictionary stated by the header of block number `which` (from 0).
void SetBlockDictionary(std::string& xz, int which, std::uint32_t dict) {
    std::size_t at = LZMA_STREAM_HEADER_SIZE;
    for (int i = 0;; ++i) {
        auto* header = reinterpret_cast<std::uint8_t*>(xz.data()) + at;
        lzma_filter filters[LZMA_FILTERS_MAX + 1];
        lzma_block block{};
        block.version = 1;
        block.check = LZMA_CHECK_CRC32;
        block.filters = filters;
        block.header_size = lzma_block_header_size_decode(header[0]);
        if (header[0] == 0 || lzma_block_header_decode(&block, nullptr, header) != LZMA_OK)
            throw std::runtime_error("xz block");
        if (i == which) {
            static_cast<lzma_options_lzma*>(filters[0].options)->dict_size = dict;
            if (lzma_block_header_encode(&block, header) != LZMA_OK) throw std::runtime_error("xz block header");
            lzma_filters_free(filters, nullptr);
            return;
        }
        at += lzma_block_total_size(&block);
        lzma_filters_free(filters, nullptr);
    }
}

// A Zstandard frame of unknown size with a window of 1 << windowLog, as a streaming writer
// with --long makes.
std::string ZstdWithWindow(const std::string& data, int windowLog) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
    std::string out(ZSTD_compressBound(data.size()) + 64, '\0');
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    // Fed before it is ended, so libzstd never learns the size and keeps the window.
    std::size_t left = ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_continue);
    ZSTD_inBuffer none{nullptr, 0, 0};
    if (!ZSTD_isError(left)) left = ZSTD_compressStream2(cctx, &o, &none, ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
    if (left != 0) throw std::runtime_error("zstd");
    out.resize(o.pos);
    return out;
}

// A PPMd member as 7-Zip packs it in a model of 1 MB, its parameter word then made to state
// mb: a model that never fills decodes alike in any larger memory.
std::string PpmdWithMemory(const std::string& data, std::uint32_t mb) {
    TempDir tmp;
    WriteFile(tmp / "data", data);
    const std::string command =
        "cd '" + tmp.path().string() + "' && 7z a -tzip -mm=PPMd -mmem=1m packed.zip data >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("7z");
    const std::string zip = ReadFile(tmp / "packed.zip");
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(zip.at(at)) |
                                        static_cast<unsigned char>(zip.at(at + 1)) << 8);
    };
    if (u16(8) != 98) throw std::runtime_error("7z did not pack with PPMd");
    const std::size_t packed = u16(18) | u16(20) << 16;
    std::string out = zip.substr(30 + u16(26) + u16(28), packed);
    const unsigned word = (static_cast<unsigned char>(out[0]) & 0x0fu) | (mb - 1) << 4;
    out[0] = static_cast<char>(word & 0xff);
    out[1] = static_cast<char>(word >> 8);
    return out;
}

struct MemberSpec {
    std::string name;
    std::uint16_t method;
    std::uint32_t window;  // the dictionary or window its headers state; PPMd's model in MB
};

struct MemoryCase {
    const char* name;
    std::vector<MemberSpec> members;
    std::uint64_t budget, cap;  // 0: the module's choice
    int status;
    const char* error;  // for a refusal
    bool aboveBudget;   // the peak may pass the budget: a member ran alone
};

std::vector<MemberSpec> Several(const char* prefix, std::uint16_t method, std::uint32_t window, int n) {
    std::vector<MemberSpec> v;
    v.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v.push_back({prefix + std::to_string(i) + ".db", method, window});
    return v;
}

std::vector<MemberSpec> Plus(std::vector<MemberSpec> v, const MemberSpec& m) {
    v.push_back(m);
    return v;
}

const MemoryCase kMemoryCases[] = {
    // Eight workers could take eight of these at once; the budget lets two in.
    {"EightXzOf256MbWithinTheBudget", Several("x", 95, 256 * kMB, 8), 600 * kMB, 0, DUNZIP_OK, "", false},
    {"EightZstandardOf128MbWithinTheBudget", Several("z", 93, 27, 8), 300 * kMB, 0, DUNZIP_OK, "", false},
    // As xz -9e makes them, under the module's own budget and cap.
    {"EightXzOf64MbUnderTheDefaults", Several("x", 95, 64 * kMB, 8), 0, 0, DUNZIP_OK, "", false},
    {"OneAboveTheBudgetRunsAlone", Plus(Several("x", 95, 64 * kMB, 4), {"huge.db", 95, 1024 * kMB}), 300 * kMB,
     1536 * kMB, DUNZIP_OK, "", true},
    {"OneAboveTheCapIsRefusedByName", Plus(Several("x", 95, 8 * kMB, 4), {"huge.db", 95, 1024 * kMB}), 300 * kMB,
     600 * kMB, DUNZIP_UNSUPPORTED,
     "the member Tables/huge.db needs 1.0 GB of memory to decode, more than the 600 MB this run may use", false},
    // PPMd's model takes what its parameter word states.
    {"EightPpmdOf256MbWithinTheBudget", Several("p", 98, 256, 8), 600 * kMB, 0, DUNZIP_OK, "", false},
    {"APpmdModelAboveTheCapIsRefusedByName", Plus(Several("p", 98, 16, 2), {"huge.db", 98, 256}), 100 * kMB, 200 * kMB,
     DUNZIP_UNSUPPORTED,
     "the member Tables/huge.db needs 257 MB of memory to decode, more than the 200 MB this run may use", false},
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class DecoderMemory : public ModuleBounds, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(DecoderMemory, IsOneBudgetForTheRun) {
    const MemoryCase& c = GetParam();
    std::vector<HostileEntry> entries;
    Tree expected = Snapshot(dest);
    for (const MemberSpec& m : c.members) {
        const std::string data = "rows of " + m.name + "\n" + std::string(3000, 'r');
        HostileEntry e{"Tables/" + m.name, data};
        e.method = m.method;
        e.packed = m.method == 95   ? XzWithDictionary(data, m.window)
                   : m.method == 98 ? PpmdWithMemory(data, m.window)
                                    : ZstdWithWindow(data, static_cast<int>(m.window));
        entries.push_back(e);
        expected[m.name] = data;
    }
    WriteHostileZip(archive, entries);
    const Tree before = Snapshot(dest);

    // A plan refuses what the run would, before anything is decoded.
    for (const int action : {DUNZIP_ACTION_PLAN, DUNZIP_ACTION_TEST, DUNZIP_ACTION_EXTRACT}) {
        Call call;
        call.action = action;
        call.threads = 8;
        call.memoryBudget = c.budget;
        call.memoryCap = c.cap;
        const Outcome out = RunModule(archive, dest, call);
        EXPECT_EQ(out.status, c.status) << action << ": " << out.error;
        if (c.status != DUNZIP_OK) {
            EXPECT_EQ(out.error, c.error);
        }
        if (action == DUNZIP_ACTION_PLAN) {
            EXPECT_EQ(Snapshot(dest), before);
            continue;
        }
        if (c.budget) {
            EXPECT_EQ(out.budget, c.budget);
        }
        EXPECT_GE(out.cap, out.budget);
        if (c.aboveBudget) {
            EXPECT_GT(out.peak, out.budget);
            EXPECT_LE(out.peak, out.cap + 64 * kMB);  // the member alone, beside the workers' own buffers
        } else {
            EXPECT_LE(out.peak, out.budget);
        }
        const MemberSpec& first = c.members[0];
        const std::uint64_t stated = first.method == 95   ? first.window
                                     : first.method == 98 ? std::uint64_t{first.window} << 20
                                                          : std::uint64_t{1} << first.window;
        if (c.status == DUNZIP_OK) {
            EXPECT_GT(out.peak, stated);
        }
        const bool written = action == DUNZIP_ACTION_EXTRACT && c.status == DUNZIP_OK;
        EXPECT_EQ(Snapshot(dest), written ? expected : before) << action;
    }
}

INSTANTIATE_TEST_SUITE_P(Members, DecoderMemory, ::testing::ValuesIn(kMemoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first block reserves; a later one stating more is refused by liblzma itself, whose
// limit is what was reserved, before it takes the memory.
TEST_F(ModuleBounds, ALaterXzBlockAskingMoreThanWasReservedIsRefused) {
    std::string data;
    for (int i = 0; data.size() < std::size_t{64} << 10; ++i) data += "row " + std::to_string(i * 7919 % 100003) + "\n";
    std::string packed = XzInBlocks(data, std::size_t{16} << 10);
    SetBlockDictionary(packed, 2, 256 * kMB);
    HostileEntry e{"Tables/blocks.db", data};
    e.method = 95;
    e.packed = packed;
    WriteHostileZip(archive, {e});
    const Tree before = Snapshot(dest);
    Call call;
    call.memoryBudget = 64 * kMB;
    call.memoryCap = 128 * kMB;
    const Outcome out = RunModule(archive, dest, call);
    EXPECT_EQ(out.status, DUNZIP_DAMAGED);
    EXPECT_EQ(out.error,
              "the member Tables/blocks.db is damaged (it needs 257 MB of memory to decode, more than "
              "its first block states)");
    EXPECT_LE(out.peak, out.budget);
    EXPECT_EQ(Snapshot(dest), before);
}

// --- packed data made slow to search ----------------------------------------------------------

// Block headers planted every 40 bytes of a valid deflate member: the member is read, and a
// stop asked while the workers search for block starts ends the run with nothing left. Without
// a bound on the search either takes minutes, past the test's own timeout.
TEST_F(ModuleBounds, PlantedBlockHeadersAreReadAndAStopReachesTheWorkers) {
    const PlantedStream s = PlantedHeaders(24 * kMB);
    WriteHostileZip(archive, {{"Tables/planted.db", s.plain, false, false, std::nullopt, std::nullopt, s.packed}});
    const Tree before = Snapshot(dest);
    Call call;
    call.threads = 4;
    call.parallelLimit = 1;  // on several threads, whatever the cores

    call.action = DUNZIP_ACTION_TEST;
    const Outcome tested = RunModule(archive, dest, call);
    EXPECT_EQ(tested.status, DUNZIP_OK) << tested.error;

    for (const int action : {DUNZIP_ACTION_TEST, DUNZIP_ACTION_EXTRACT}) {
        call.action = action;
        call.stop = [](int asked) { return asked >= 1; };  // once the workers have started
        const Outcome stopped = RunModule(archive, dest, call);
        EXPECT_EQ(stopped.status, DUNZIP_STOPPED) << action << ": " << stopped.error;
        EXPECT_EQ(Snapshot(dest), before) << action;
    }

    call.action = DUNZIP_ACTION_EXTRACT;
    call.stop = nullptr;
    const Outcome extracted = RunModule(archive, dest, call);
    ASSERT_EQ(extracted.status, DUNZIP_OK) << extracted.error;
    Tree expected = before;
    expected["planted.db"] = s.plain;
    EXPECT_EQ(Snapshot(dest), expected);
}

}  // namespace
