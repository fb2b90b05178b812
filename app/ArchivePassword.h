// SPDX-License-Identifier: MIT
#pragma once
// The window's side of an encrypted archive: before a restore changes anything, the archive
// is listed without a password, and when it holds encrypted members the password box asks
// until a password opens it, three tries at most.

#include <QWidget>
#include <string>

#include "app/Dialogs.h"
#include "platform/UnzipFile.h"

namespace vok::app {

// Wipes the password once the restore that needed it is over, whatever way it ended.
class ForgetPassword {
public:
    explicit ForgetPassword(Secret& password) : password_(password) {}
    ~ForgetPassword() { password_.Clear(); }
    ForgetPassword(const ForgetPassword&) = delete;
    ForgetPassword& operator=(const ForgetPassword&) = delete;

private:
    Secret& password_;
};

// True when archive needs no password or one that opens it is now unzip's. False when the
// user cancelled; throws EInOutError after three wrong passwords. Either way nothing changed.
bool UnlockArchive(QWidget* parent, IDialogs& dialogs, TUnzipFile& unzip, const std::string& archive);

}  // namespace vok::app
