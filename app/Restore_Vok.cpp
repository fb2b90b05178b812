// Restore_Vok: the restore window.

#include <QFile>
#include <QStringList>

#include "app/Application.h"
#include "app/RestoreVokMain.h"
#include "platform/UnzipFile.h"

int main(int argc, char** argv) {
    vok::app::TApplication app(argc, argv);
    std::vector<std::string> args;
    for (const QString& a : QCoreApplication::arguments()) args.push_back(QFile::encodeName(a).toStdString());
    return vok::app::RunRestoreVok(app, {args, vok::TUnzipFile::DefaultModulePath()});
}
