// SPDX-License-Identifier: MIT
#include "cli/Password.h"

#include "platform/SecretInput.h"
#include "platform/SystemText.h"
#include "restore/RestoreProcedure.h"

namespace vok::cli {

PasswordFrom ReadPassword(const std::optional<std::string>& file, const std::string& archive, Secret& out) {
    if (file) {
        ReadSecretLine(*file, out);
        return PasswordFrom::file;
    }
    if (EnvironmentSecret("VOK_PASSWORD", out)) return PasswordFrom::environment;
    switch (ReadSecretFromTerminal("Password for " + archive + ": ", out)) {
        case TerminalSecret::read: return PasswordFrom::terminal;
        case TerminalSecret::stopped: throw EStopped("Stopped at the password prompt; nothing was changed");
        case TerminalSecret::noTerminal: break;
    }
    return PasswordFrom::none;
}

}  // namespace vok::cli
