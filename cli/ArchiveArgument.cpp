// SPDX-License-Identifier: MIT
#include <filesystem>

#include "cli/Commands.h"
#include "platform/Errors.h"
#include "platform/SystemText.h"
#include "prefs/LocalPrefs.h"
#include "restore/Startup.h"

namespace vok::cli {

std::string FullPath(const std::string& file) { return FullPathOfArgument(file); }

std::string ArchiveFor(const Options& o, const AliasRegistry& aliases, const IFileSystem& fs) {
    if (o.archive) return FullPath(*o.archive);
    const std::string local = ParamValue(aliases.GetAliasParams("LOCALDATA"), "PATH");
    if (local.empty() || !fs.IsFile(TextOfPath(PathOfText(local) / "LocalPrefs.DB"))) throw NoArchive();
    TTable prefs(aliases, fs);
    prefs.Open();
    std::string remembered = prefs.GetZipFile();
    prefs.Close();
    if (remembered.empty()) throw NoArchive();
    return remembered;
}

void CheckArchive(const std::string& archive) {
    if (std::filesystem::is_directory(PathOfText(archive)))
        throw EInOutError(archive + " is a folder, not a zip archive");
    if (!std::filesystem::is_regular_file(PathOfText(archive))) throw EInOutError("File " + archive + " not found");
}

}  // namespace vok::cli
