// SPDX-License-Identifier: MIT
// Restore_Vok: the restore window.

#include <QStringList>

#include "app/Application.h"
#include "app/RestoreVokMain.h"
#include "platform/SystemText.h"
#include "platform/UnzipFile.h"

int main(int argc, char** argv) {
    // Qt takes its own options out of argv, with their values: "-style -d" would hide the switch.
    std::vector<std::string> given = vok::ProgramArguments(argc, argv);
    vok::app::TApplication app(argc, argv);
    std::vector<std::string> left;
    for (const QString& a : QCoreApplication::arguments()) left.push_back(a.toStdString());
    return vok::app::RunRestoreVok(app, {std::move(given), vok::TUnzipFile::DefaultModulePath(), std::move(left)});
}
