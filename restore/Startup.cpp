#include "restore/Startup.h"

#include "prefs/LocalPrefs.h"

namespace vok {

AliasRegistry OpenAliases(IFileSystem& files) {
    AliasRegistry aliases = AliasRegistry::FromEnvironment();
    if (aliases.IsEmbeddedDefault()) {
        CreatePrefsTableIfMissing(files, ParamValue(aliases.GetAliasParams("LOCALDATA"), "PATH"));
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

}  // namespace vok
