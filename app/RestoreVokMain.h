// SPDX-License-Identifier: MIT
#pragma once
// The program's start-up, as a function the tests can call with their own module.

#include <memory>
#include <string>
#include <vector>

class QLocale;
class QTranslator;

namespace vok::app {

class TApplication;

struct StartOptions {
    std::vector<std::string> args;  // as given, the program's name first: the switch is read here
    std::string modulePath;         // the extraction module
    // What Qt left of args once it took its own options: an archive to open is found here.
    std::vector<std::string> left;
};

// Title, window, event loop. Returns the exit code: 0 once the window has been closed, 1
// when the window could not be built (the unzip module's warning has then been shown).
int RunRestoreVok(TApplication& app, const StartOptions& options);

// SIGTERM (a session ending, a kill): noted at once; a run stops while the data is untouched
// or finishes first, then the program ends with 143.
bool TerminationRequested();
constexpr int kTerminatedExitCode = 143;

// The file a file manager's "Open With" hands over: the first argument after the program's
// name that is not the switch and names an existing file that is not a folder, as a full
// path; empty when there is none.
std::string ArchiveToOpen(const std::vector<std::string>& left);

// Qt's own texts (its dialogs' buttons and labels) in the language of locale, installed in
// the application until the translator is destroyed; nullptr when Qt has none for it.
std::unique_ptr<QTranslator> InstallQtTranslations(const QLocale& locale);

// The program's own texts in the language of locale, from the catalogues built into it, for
// as long as the translator lives; nullptr under an English or C locale, whose texts are the
// sources' own, and for a language without a catalogue.
std::unique_ptr<QTranslator> InstallOwnTranslations(const QLocale& locale);

}  // namespace vok::app
