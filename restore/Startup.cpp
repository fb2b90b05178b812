// SPDX-License-Identifier: MIT
#include "restore/Startup.h"

#include <filesystem>
#include <system_error>

#include "platform/Errors.h"
#include "platform/SystemText.h"
#include "prefs/LocalPrefs.h"
#include "restore/PathRules.h"

namespace vok {

AliasRegistry OpenAliases(IFileSystem& files) {
    AliasRegistry aliases = AliasRegistry::FromEnvironment();
    if (aliases.IsEmbeddedDefault()) {
        CreatePrefsTableIfMissing(files, PathOfText(ParamValue(aliases.GetAliasParams("LOCALDATA"), "PATH")));
        return aliases;
    }
    // A folder the user named and made is set up as the default one is; a folder that is not
    // there may be a typing slip or a disk not mounted, so it is reported, never made.
    try {
        const std::string local = ParamValue(aliases.GetAliasParams("LOCALDATA"), "PATH");
        if (!local.empty() && files.IsDirectory(local)) CreatePrefsTableIfMissing(files, PathOfText(local));
    } catch (const Exception&) {
        // Opening the table reports what is wrong, in the words the user sees everywhere.
    }
    return aliases;
}

bool IsNoSaveSwitch(const std::string& argument) {
    return argument.size() == 2 && (argument[0] == '-' || argument[0] == '/') &&
           (argument[1] == 'd' || argument[1] == 'D');
}

bool HasNoSaveSwitch(const std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (IsNoSaveSwitch(argv[i])) return true;
    return false;
}

std::string FullPathOfArgument(const std::string& file) {
    if (file.empty() || IsFullPath(file, NativePathStyle)) return file;
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return file;
    return JoinPath(TextOfPath(cwd), file, NativePathStyle);
}

}  // namespace vok
