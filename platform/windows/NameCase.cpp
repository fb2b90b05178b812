// SPDX-License-Identifier: MIT
#include "platform/NameCase.h"

#include "Win32.h"

// ntdll's, the table the file systems compare names by; the SDK's headers leave it out.
extern "C" WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR unit);

namespace vok {

char16_t UpperCaseUnit(char16_t unit) { return static_cast<char16_t>(::RtlUpcaseUnicodeChar(unit)); }

}  // namespace vok
