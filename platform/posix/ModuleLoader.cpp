// SPDX-License-Identifier: MIT
#include "platform/ModuleLoader.h"

#include <dlfcn.h>
#include <system_error>

namespace vok {

SharedLibrary::~SharedLibrary() {
    if (handle_) dlclose(handle_);
}

SharedLibrary::SharedLibrary(const std::filesystem::path& file) {
    // A relative name would be looked up in the current folder or the library search path,
    // where anybody could have put a module.
    if (file.is_absolute()) handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* SharedLibrary::Entry(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.is_absolute()) return {};
    return exe;
}

}  // namespace vok
