// SPDX-License-Identifier: MIT
#pragma once
// A shared library loaded at run time, and the running program's own place, from which the
// programs find the extraction module.

#include <filesystem>
#include <string>

namespace vok {

// Unloads the library when destroyed.
class SharedLibrary {
public:
    // Loads the library at an absolute path, never searching for it.
    explicit SharedLibrary(const std::filesystem::path& file);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool Loaded() const { return handle_ != nullptr; }
    // The address of an exported entry; nullptr when the library has none of that name or
    // is not loaded.
    void* Entry(const char* name) const;

private:
    void* handle_ = nullptr;
};

// The running program's file, absolute; empty when the system cannot tell.
std::filesystem::path ExecutablePath();

}  // namespace vok
