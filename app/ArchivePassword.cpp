// SPDX-License-Identifier: MIT
#include "app/ArchivePassword.h"

#include <QFileInfo>
#include <algorithm>
#include <filesystem>

#include "platform/Errors.h"
#include "platform/SystemText.h"

namespace vok::app {

namespace {

UnzipResult PlanOf(TUnzipFile& unzip, const std::string& archive, const Secret* password = nullptr) {
    return unzip.Run({TUnzipFile::PlanAction, archive, "", 0, {}, {}, password});
}

}  // namespace

bool UnlockArchive(QWidget* parent, IDialogs& dialogs, TUnzipFile& unzip, const std::string& archive,
                   Secret& password) {
    password.Clear();
    // What cannot be planned is the restore's to refuse, with its own words.
    if (!std::filesystem::is_regular_file(PathOfText(archive))) return true;
    unzip.Options |= ListEncryptedFlag;
    const UnzipResult listed = PlanOf(unzip, archive);
    unzip.Options &= ~ListEncryptedFlag;
    const bool encrypted =
        std::any_of(listed.members.begin(), listed.members.end(), [](const UnzipMember& m) { return m.encrypted; });
    if (!listed.ok || !encrypted) return true;

    const PasswordTry opens = [&](const Secret& typed) {
        if (PlanOf(unzip, archive, &typed).status == UnzipResult::kWrongPassword) return false;
        password.Assign(typed.CStr(), typed.Size());
        return true;
    };
    switch (dialogs.AskPassword(parent, QFileInfo(QString::fromStdString(archive)).fileName(), opens)) {
        case PasswordAnswer::opened: return true;
        case PasswordAnswer::cancelled: password.Clear(); return false;
        case PasswordAnswer::wrong: break;
    }
    password.Clear();
    throw EInOutError("The password for " + archive + " is wrong; nothing was changed.");
}

}  // namespace vok::app
