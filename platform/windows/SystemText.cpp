// SPDX-License-Identifier: MIT
// The wide forms of the command line and the environment, never the ANSI ones the C library
// gives main and getenv.
#include "platform/SystemText.h"

// shellapi.h needs windows.h before it.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "Win32.h"
#include "platform/Secret.h"

namespace vok {

using namespace win;

std::vector<std::string> ProgramArguments(int, char**) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return {};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i], std::wcslen(wide[i])));
    ::LocalFree(wide);
    return args;
}

std::optional<std::string> EnvironmentValue(const char* name) {
    const wchar_t* value = ::_wgetenv(Wide(name).c_str());
    if (!value) return std::nullopt;
    return Narrow(value, std::wcslen(value));
}

bool EnvironmentSecret(const char* name, Secret& out) {
    const wchar_t* value = ::_wgetenv(Wide(name).c_str());
    if (!value) return false;
    // Into a buffer of ours, wiped once the secret holds it; a cut one is cut like any other.
    char utf8[Secret::kMax * 3 + 1];
    const int length = static_cast<int>(std::min<std::size_t>(std::wcslen(value), Secret::kMax));
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, value, length, utf8, static_cast<int>(sizeof utf8), nullptr, nullptr);
    out.Assign(utf8, n > 0 ? static_cast<std::size_t>(n) : 0);
    WipeMemory(utf8, sizeof utf8);
    return true;
}

}  // namespace vok
