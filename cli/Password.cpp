// SPDX-License-Identifier: MIT
#include "cli/Password.h"

#include "platform/SecretInput.h"
#include "restore/RestoreProcedure.h"

#include <cstdlib>
#include <cstring>

namespace vok::cli {

PasswordFrom ReadPassword(const std::optional<std::string>& file, const std::string& archive, Secret& out) {
    if (file) {
        ReadSecretLine(*file, out);
        return PasswordFrom::file;
    }
    if (const char* given = std::getenv("VOK_PASSWORD")) {
        out.Assign(given, std::strlen(given));
        return PasswordFrom::environment;
    }
    switch (ReadSecretFromTerminal("Password for " + archive + ": ", out)) {
        case TerminalSecret::read: return PasswordFrom::terminal;
        case TerminalSecret::stopped: throw EStopped("Stopped at the password prompt; nothing was changed");
        case TerminalSecret::noTerminal: break;
    }
    return PasswordFrom::none;
}

}  // namespace vok::cli
