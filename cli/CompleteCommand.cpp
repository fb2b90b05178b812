// SPDX-License-Identifier: MIT
// --completion: a shell's script from the options table, or the saved copies' names for it.

#include "cli/Commands.h"
#include "cli/Completion.h"
#include "cli/Output.h"
#include "restore/SavedCopies.h"

namespace vok::cli {

// Read only, so completing a word changes nothing.
int Complete(const std::string& what) {
    if (what == "copies") {
        try {
            const vok::AliasRegistry aliases = vok::AliasRegistry::FromEnvironment();
            const vok::RealFileSystem fs;
            std::string names;
            for (const auto& c : vok::ListCopies(fs, vok::DataFolder(aliases, fs), false).copies)
                names += c.name + "\n";
            return Print(names) ? Done : BadUsage;
        } catch (const std::exception&) {
            return Failed;  // nothing to offer; the shell shows no words
        }
    }
    std::vector<CompletedOption> rows;
    for (const OptionRow& o : OptionRows())
        if (!o.hidden)
            rows.push_back({o.longName, o.key < 256 ? static_cast<char>(o.key) : '\0', o.argument ? o.argument : ""});
    const auto script = CompletionScript(what, rows);
    if (!script) {
        TellUsage("--completion takes bash, zsh or fish, not " + what);
        return BadUsage;
    }
    return Print(*script) ? Done : BadUsage;
}

}  // namespace vok::cli
