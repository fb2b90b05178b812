// SPDX-License-Identifier: MIT
#pragma once
// The failures of a restore and a put-back that their callers tell apart.

#include <string>
#include <utility>
#include <vector>

#include "platform/Errors.h"

namespace vok {

// A failure after the data folder was changed: the message says what state it is in and the
// warnings where its files are. A caller must never report it as "nothing was changed".
class EDataChanged : public Exception {
public:
    EDataChanged(const std::string& message, std::vector<std::string> what)
        : Exception(message), warnings(std::move(what)) {}
    std::vector<std::string> warnings;
};

// A run stopped on request before the data folder was changed; nothing was changed.
class EStopped : public Exception {
public:
    using Exception::Exception;
};

// Failures a window words for its user by their kind; the message stays their detail.
// The module's failure to read or write the archive's members, with its status.
class EExtractionFailed : public EInOutError {
public:
    EExtractionFailed(const std::string& message, int moduleStatus) : EInOutError(message), status(moduleStatus) {}
    int status;
};
// Another restore or put-back holds the data folder's lock.
class ERestoreRunning : public Exception {
public:
    using Exception::Exception;
};
// The data folder or its lock belongs to another user.
class EOtherUsers : public Exception {
public:
    using Exception::Exception;
};

}  // namespace vok
