// SPDX-License-Identifier: MIT
#pragma once
// vok-restore's commands, each printing its text or JSON and returning its exit code. They
// throw what the restore throws; main tells it and picks the exit code.

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "platform/AliasRegistry.h"
#include "platform/FileSystem.h"
#include "platform/UnzipFile.h"
#include "restore/RestoreProcedure.h"
#include "restore/RestoreSession.h"

namespace vok::cli {

// None named and none remembered: bad usage, told with the way to name one.
struct NoArchive : std::runtime_error {
    NoArchive() : std::runtime_error("no archive given and none remembered; name one: vok-restore ARCHIVE") {}
};

// FILE as given, made absolute by the current folder alone, as the window's Open With takes it.
std::string FullPath(const std::string& file);

// The archive a command works on: the one named, else the one remembered. Read only: a table
// not made yet remembers nothing, and is not made here. Throws NoArchive.
std::string ArchiveFor(const Options& o, const AliasRegistry& aliases, const IFileSystem& fs);

// A folder is no archive, whatever name it has; said so, not "not found".
void CheckArchive(const std::string& archive);

// An encrypted archive's password, from where the user gave it, tried on the archive before
// anything changes: none when the archive needs none. Throws when it is needed and not given,
// or wrong.
vok::Secret Unlock(const Options& o, const std::string& archive, vok::TUnzipFile& unzip);

int Test(const Options& o, const std::string& archive, RestoreSession& session);
int List(const Options& o, const std::string& archive, RestoreSession& session);
int DryRun(const Options& o, const std::string& archive, RestoreSession& session);

// finished: what the start finished of a stopped run, told among this run's warnings.
int Restore(const Options& o, RestoreSession& session, const std::vector<std::string>& finished);

// A run the start finished has changed the data folder: a failure after it is no longer
// "nothing was changed", and it is told with what was finished.
template <class Command>
int AfterFinishing(const std::vector<std::string>& finished, Command command) {
    if (finished.empty()) return command();
    try {
        return command();
    } catch (const vok::EDataChanged& e) {
        std::vector<std::string> warnings = finished;
        warnings.insert(warnings.end(), e.warnings.begin(), e.warnings.end());
        throw vok::EDataChanged(e.Message(), std::move(warnings));
    } catch (const vok::EStopped&) {
        throw vok::EDataChanged("Stopped; the data folder holds what the start finished", finished);
    } catch (const std::exception& e) {
        throw vok::EDataChanged(e.what(), finished);
    }
}

// --saved, --put-back and --prune; they need neither the module nor the preferences table.
int RunSaved(const Options& o);

// A shell's script from the options table, or "copies": the saved copies' names.
int Complete(const std::string& what);

}  // namespace vok::cli
