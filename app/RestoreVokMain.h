#pragma once
// The program's start-up, as a function the tests can call with their own module.

#include <string>
#include <vector>

namespace vok::app {

class TApplication;

struct StartOptions {
    std::vector<std::string> args;  // the program's name first
    std::string modulePath;         // the extraction module
};

// Title, window, event loop. Returns the exit code: 0 once the window has been closed, 1
// when the window could not be built (the unzip module's warning has then been shown).
int RunRestoreVok(TApplication& app, const StartOptions& options);

}  // namespace vok::app
