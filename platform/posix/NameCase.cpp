// SPDX-License-Identifier: MIT
#include "platform/NameCase.h"

#include <locale.h>
#include <wctype.h>

namespace vok {

// C.UTF-8's mappings whatever the process's locale, so a test sees the same folding anywhere.
char16_t UpperCaseUnit(char16_t unit) {
    if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!utf8) return unit;
    const wint_t upper = towupper_l(unit, utf8);
    return upper < 0x10000 ? static_cast<char16_t>(upper) : unit;
}

}  // namespace vok
