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

// True when archive needs no password or one that opens it is now in password. False when the
// user cancelled; throws EInOutError after three wrong passwords. Either way nothing changed
// and password holds none.
bool UnlockArchive(QWidget* parent, IDialogs& dialogs, TUnzipFile& unzip, const std::string& archive, Secret& password);

}  // namespace vok::app
