#include "app/RestoreVokMain.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include "app/Application.h"
#include "app/RestoreVok_F.h"
#include "platform/FileSystem.h"
#include "restore/Startup.h"

namespace vok::app {

namespace {

volatile sig_atomic_t terminationRequested = 0;
int wakeFd = -1;  // the write end of the pipe that brings a SIGTERM into the event loop

void NoteTermination(int) {
    terminationRequested = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &byte, 1);
}

// For the event loop's lifetime: SIGTERM ends the program through the event loop, so a run
// going on is stopped or finished by its own rules; the earlier handling comes back after.
class TerminationHandler {
public:
    explicit TerminationHandler(TApplication& app) {
        terminationRequested = 0;
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        wakeFd = fds_[1];
        notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, &app] {
            char buffer[16];
            while (::read(fds_[0], buffer, sizeof buffer) > 0) {
            }
            app.exit(kTerminatedExitCode);
        });
        struct sigaction action {};
        action.sa_handler = &NoteTermination;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed_ = ::sigaction(SIGTERM, &action, &saved_) == 0;
    }
    ~TerminationHandler() {
        if (installed_) ::sigaction(SIGTERM, &saved_, nullptr);
        notifier_.reset();
        wakeFd = -1;
        for (const int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    TerminationHandler(const TerminationHandler&) = delete;
    TerminationHandler& operator=(const TerminationHandler&) = delete;

private:
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction saved_ {};
    bool installed_ = false;
};

}  // namespace

bool TerminationRequested() { return terminationRequested != 0; }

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
    const TerminationHandler termination(app);
    frmVokRestore->show();
    return app.exec();
}

}  // namespace vok::app
