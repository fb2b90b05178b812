// SPDX-License-Identifier: MIT
#include "Sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace vok::fuzz {

Sandbox::Sandbox(const fs::path& base) {
    std::string tmpl = (base / "vok-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    root_ = tmpl;
    archive_ = root_ / "in" / "archive.zip";
    // Deep enough that "../" and "../../" from the destination still land inside the sandbox.
    destination_ = root_ / "out" / "a" / "dest";
}

Sandbox::~Sandbox() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void Sandbox::Prepare(const std::uint8_t* data, std::size_t size) {
    Prepare({std::string(reinterpret_cast<const char*>(data), size)});
}

void Sandbox::Prepare(const std::vector<std::string>& parts) {
    for (const auto& e : fs::directory_iterator(root_)) fs::remove_all(e.path());
    fs::create_directories(archive_.parent_path());
    fs::create_directories(destination_);
    written_.clear();
    for (std::size_t k = 0; k < parts.size(); ++k) {
        char extension[32];
        std::snprintf(extension, sizeof extension, ".z%02zu", k + 1);
        const fs::path path = k + 1 == parts.size() ? archive_ : fs::path(archive_).replace_extension(extension);
        std::ofstream out(path, std::ios::binary);
        out.write(parts[k].data(), static_cast<std::streamsize>(parts[k].size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
        written_.emplace_back(path, parts[k]);
    }
}

std::string Sandbox::Check(bool ok, unsigned long long files, unsigned long long bytes) const {
    std::set<fs::path> frame = {root_ / "in", root_ / "out", root_ / "out" / "a", destination_};
    for (const auto& [path, content] : written_) frame.insert(path);
    unsigned long long count = 0, total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it); it.increment(ec)) {
        const fs::path& p = it->path();
        if (frame.count(p)) continue;
        if (p.parent_path() != destination_) return "written outside the destination: " + p.string();
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return "vanished while checked: " + p.string();
        if (S_ISLNK(st.st_mode)) return "a link was made: " + p.string();
        if (!S_ISREG(st.st_mode)) return "not a plain file: " + p.string();
        if (st.st_nlink != 1) return "a second name was made for " + p.string();
        if (st.st_mode & 07111) return "an execute or set-id bit on " + p.string();
        ++count;
        total += static_cast<unsigned long long>(st.st_size);
    }
    if (ec) return "cannot walk the sandbox: " + ec.message();
    for (const auto& [path, content] : written_) {
        std::ifstream in(path, std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (now != content) return "the archive itself was changed: " + path.string();
    }
    if (!ok && count != 0) return "a failed run left " + std::to_string(count) + " files behind";
    if (ok && (count != files || total != bytes))
        return "reported " + std::to_string(files) + " files of " + std::to_string(bytes) + " bytes, wrote " +
               std::to_string(count) + " of " + std::to_string(total);
    return "";
}

fs::path SandboxBase() {
    if (const char* dir = std::getenv("VOK_FUZZ_DIR"); dir && *dir) return dir;
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path();
}

}  // namespace vok::fuzz
