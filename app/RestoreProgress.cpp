// SPDX-License-Identifier: MIT
#include "app/RestoreProgress.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>

namespace vok::app {

namespace {

constexpr int kSteps = 1000;  // byte counts do not fit the bar's int range

QString Megabytes(std::uint64_t bytes) { return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1); }

}  // namespace

RestoreProgress::RestoreProgress(QWidget* owner, std::string title) : owner_(owner), title_(std::move(title)) {}

RestoreProgress::~RestoreProgress() {
    if (!dialog_) return;
    // Input that arrived during the run is taken now, while the box still blocks the window,
    // so a click on Restore Now made meanwhile is dropped instead of starting another run.
    QCoreApplication::processEvents();
    dialog_->hide();
}

// The component's own title, for the catalogues; the setting can hold another.
[[maybe_unused]] constexpr const char* kComponentTitle =
    QT_TRANSLATE_NOOP("vok::app::RestoreProgress", "Restoring . . .");

QString RestoreProgress::Title() const {
    // The component's setting, looked up like any text of the window.
    return QCoreApplication::translate("vok::app::RestoreProgress", title_.c_str());
}

QString RestoreProgress::Text(const PhaseProgress& p) {
    const auto text = [](const char* source) {
        return QCoreApplication::translate("vok::app::RestoreProgress", source);
    };
    switch (p.phase) {
        case RestorePhase::extracting:
            // Before the archive's members are counted.
            if (p.total == 0) return text("Opening the archive");
            return text("%1 of %2 files, %3 of %4 MB")
                .arg(p.done)
                .arg(p.total)
                .arg(Megabytes(p.bytesDone), Megabytes(p.bytesTotal));
        case RestorePhase::flushing: return text("Writing the restored files to disk");
        case RestorePhase::movingOut: return text("Moving out the current files: %1 of %2").arg(p.done).arg(p.total);
        case RestorePhase::placing:
            return text("Putting the restored files in place: %1 of %2").arg(p.done).arg(p.total);
        case RestorePhase::deleting: return text("Deleting the old files: %1 of %2").arg(p.done).arg(p.total);
    }
    return {};
}

void RestoreProgress::Report(const PhaseProgress& p) {
    if (!throttle_.Due(p)) return;

    if (!dialog_) {
        // A null cancel text: no cancel button, the run cannot be stopped halfway.
        dialog_ = std::make_unique<QProgressDialog>(QString(), QString(), 0, kSteps, owner_);
        dialog_->setObjectName(QStringLiteral("dlgRestoring"));
        dialog_->setWindowTitle(Title());
        dialog_->setWindowModality(Qt::ApplicationModal);
        dialog_->setAutoReset(false);
        dialog_->setAutoClose(false);
        // The title is the component's text and may be set by the caller: shown as text.
        auto* label = new QLabel(dialog_.get());
        label->setTextFormat(Qt::PlainText);
        dialog_->setLabel(label);
        // QProgressDialog::setValue would dispatch every pending event, user input included;
        // the bar is driven directly instead.
        bar_ = new QProgressBar(dialog_.get());
        bar_->setRange(0, kSteps);
        dialog_->setBar(bar_);
        dialog_->show();
    }
    dialog_->setLabelText(Title() + u'\n' + Text(p));
    const double part = p.bytesTotal ? static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal)
                        : p.total    ? static_cast<double>(p.done) / static_cast<double>(p.total)
                        : p.phase == RestorePhase::extracting ? 0.0
                                                              : 1.0;
    bar_->setValue(static_cast<int>(part * kSteps));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace vok::app
