// SPDX-License-Identifier: MIT
#include "platform/ModuleLoader.h"

#include "Win32.h"

namespace vok {

SharedLibrary::~SharedLibrary() {
    if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

SharedLibrary::SharedLibrary(const std::filesystem::path& file) {
    // A relative name would be looked up in the current folder or along PATH, where anybody
    // could have put a module; the module's own imports come from its folder and System32.
    if (file.is_absolute())
        handle_ = ::LoadLibraryExW(file.wstring().c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* SharedLibrary::Entry(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::filesystem::path ExecutablePath() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        if (name.size() >= 32768) return {};
        name.resize(name.size() * 2);
    }
    const std::filesystem::path exe(name);
    return exe.is_absolute() ? exe : std::filesystem::path();
}

}  // namespace vok
