// SPDX-License-Identifier: MIT
#include "app/RestoreVokMain.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include "app/Application.h"
#include "app/RestoreVok_F.h"
#include "app/SavedCopies_F.h"
#include "platform/FileSystem.h"
#include "platform/Signals.h"
#include "restore/Startup.h"

namespace vok::app {

namespace {

const StopSignalsNoted* termination = nullptr;

// For the event loop's lifetime: SIGTERM ends the program through the event loop, so a run
// going on is stopped or finished by its own rules; the earlier handling comes back after.
class TerminationHandler {
public:
    explicit TerminationHandler(TApplication& app) : signals_(false) {
        termination = &signals_;
        if (signals_.WakeHandle() < 0) return;
        notifier_ = std::make_unique<QSocketNotifier>(signals_.WakeHandle(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, &app] {
            signals_.Drain();
            app.exit(kTerminatedExitCode);
        });
    }
    ~TerminationHandler() {
        notifier_.reset();
        termination = nullptr;
    }
    TerminationHandler(const TerminationHandler&) = delete;
    TerminationHandler& operator=(const TerminationHandler&) = delete;

private:
    StopSignalsNoted signals_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

bool TerminationRequested() { return termination && StopSignalsNoted::Noted() != 0; }

std::string ArchiveToOpen(const std::vector<std::string>& left) {
    const RealFileSystem fileSystem;
    for (std::size_t i = 1; i < left.size(); ++i) {
        if (IsNoSaveSwitch(left[i]) || !fileSystem.IsFile(left[i])) continue;
        // As vok-restore takes it: the system finds the file through the links on the way.
        return FullPathOfArgument(left[i]);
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

std::unique_ptr<QTranslator> InstallOwnTranslations(const QLocale& locale) {
    // Not even an English catalogue: a language list such as LANGUAGE=de:en must not turn an
    // English locale's texts into another language's.
    if (locale.language() == QLocale::C || locale.language() == QLocale::English) return nullptr;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QStringLiteral("restore_vok"), QStringLiteral("_"),
                          QStringLiteral(":/restore_vok/translations")))
        return nullptr;
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

int RunRestoreVok(TApplication& app, const StartOptions& options) {
    const std::unique_ptr<QTranslator> qtTexts = InstallQtTranslations(QLocale());
    const std::unique_ptr<QTranslator> ownTexts = InstallOwnTranslations(QLocale());
    app.SetTitle(TApplication::tr("Restore Vok"));
    for (std::size_t i = 1; i < options.left.size(); ++i)
        if (IsSavedSwitch(options.left[i])) return RunSavedCopies(app);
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
    const TerminationHandler handler(app);
    frmVokRestore->show();
    return app.exec();
}

}  // namespace vok::app
