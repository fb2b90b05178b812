// SPDX-License-Identifier: MIT
#pragma once
// What a failed restore tells the user of the window: what happened, whether the data was
// changed and what to do next, in plain words; the system's own message is kept as the
// detail. Failures of the restore's own checks keep their message as the whole text.

#include <QString>
#include <exception>
#include <optional>

namespace vok::app {

struct FailureText {
    QString text;     // the box's sentences
    QString details;  // behind "Show Details"; empty when there is nothing more to tell
};

// Nothing when the failure is not one of the kinds worded here.
std::optional<FailureText> PlainFailure(std::exception_ptr failure);

}  // namespace vok::app
