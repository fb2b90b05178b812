#include "app/RestoreProgress.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QProgressDialog>

namespace vok::app {

namespace {

constexpr int kUpdateMs = 100;  // about ten repaints a second
constexpr int kSteps = 1000;    // byte counts do not fit the bar's int range

QString Megabytes(std::uint64_t bytes) { return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1); }

}  // namespace

RestoreProgress::RestoreProgress(QWidget* owner, TUnzipFile& unzip) : owner_(owner), unzip_(unzip) {
    unzip_.OnProgress = [this](const UnzipProgress& p) { Report(p); };
}

RestoreProgress::~RestoreProgress() {
    unzip_.OnProgress = nullptr;
    if (!dialog_) return;
    // Input that arrived during the run is taken now, while the box still blocks the window,
    // so a click on Restore Now made meanwhile is dropped instead of starting another run.
    QCoreApplication::processEvents();
    dialog_->hide();
}

QString RestoreProgress::Title() const {
    // The component's setting, looked up like any text of the window.
    return QCoreApplication::translate("vok::app::RestoreProgress", unzip_.lpszExtProgTitle.c_str());
}

QString RestoreProgress::Text(const UnzipProgress& p) {
    return QCoreApplication::translate("vok::app::RestoreProgress", "%1 of %2 files, %3 of %4 MB")
        .arg(p.membersDone)
        .arg(p.membersTotal)
        .arg(Megabytes(p.bytesDone), Megabytes(p.bytesTotal));
}

void RestoreProgress::Report(const UnzipProgress& p) {
    const bool last = p.membersDone == p.membersTotal && p.bytesDone == p.bytesTotal;
    if (dialog_ && !last && sinceUpdate_.isValid() && sinceUpdate_.elapsed() < kUpdateMs) return;
    sinceUpdate_.start();

    if (!dialog_) {
        // A null cancel text: no cancel button, the run cannot be stopped halfway.
        dialog_ = std::make_unique<QProgressDialog>(QString(), QString(), 0, kSteps, owner_);
        dialog_->setObjectName(QStringLiteral("dlgRestoring"));
        dialog_->setWindowTitle(Title());
        dialog_->setWindowModality(Qt::ApplicationModal);
        dialog_->setAutoReset(false);
        dialog_->setAutoClose(false);
        // QProgressDialog::setValue would dispatch every pending event, user input included;
        // the bar is driven directly instead.
        bar_ = new QProgressBar(dialog_.get());
        bar_->setRange(0, kSteps);
        dialog_->setBar(bar_);
        dialog_->show();
    }
    dialog_->setLabelText(Title() + u'\n' + Text(p));
    const double part = p.bytesTotal ? static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal)
                        : p.membersTotal ? static_cast<double>(p.membersDone) / static_cast<double>(p.membersTotal)
                                         : 1.0;
    bar_->setValue(static_cast<int>(part * kSteps));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace vok::app
