#include "app/RestoreVokMain.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/Application.h"
#include "app/RestoreVok_F.h"
#include "platform/FileSystem.h"
#include "restore/Startup.h"

namespace vok::app {

std::string ArchiveToOpen(const std::vector<std::string>& left) {
    const RealFileSystem fileSystem;
    for (std::size_t i = 1; i < left.size(); ++i) {
        if (IsNoSaveSwitch(left[i]) || !fileSystem.IsFile(left[i])) continue;
        // Made full the way the open-file dialog makes it: from the current folder, "." and ".." folded.
        const QString full = QDir::cleanPath(QDir::current().absoluteFilePath(QFile::decodeName(left[i].c_str())));
        return QFile::encodeName(full).toStdString();
    }
    return {};
}

std::unique_ptr<QTranslator> InstallQtTranslations(const QLocale& locale) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

int RunRestoreVok(TApplication& app, const StartOptions& options) {
    const std::unique_ptr<QTranslator> qtTexts = InstallQtTranslations(QLocale());
    app.SetTitle(TApplication::tr("Restore Vok"));
    std::unique_ptr<TfrmVokRestore> frmVokRestore;
    try {
        frmVokRestore = std::make_unique<TfrmVokRestore>(options.args, options.modulePath);
    } catch (const EUnzipLoad& e) {
        // The component's own texts, looked up like any other.
        app.Dialogs().MessageBox(nullptr, BoxIcon::Warning, TApplication::tr("Warning"),
                                 QCoreApplication::translate("vok::TUnzipFile", e.Message().c_str()));
        return 1;
    } catch (...) {
        app.HandleException(std::current_exception());
        return 1;
    }
    frmVokRestore->ArchiveToOpen = ArchiveToOpen(options.left);
    frmVokRestore->show();
    return app.exec();
}

}  // namespace vok::app
