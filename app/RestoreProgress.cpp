// SPDX-License-Identifier: MIT
#include "app/RestoreProgress.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace vok::app {

namespace {

constexpr int kSteps = 1000;  // byte counts do not fit the bar's int range

QString Megabytes(std::uint64_t bytes) { return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1); }

QString Translated(const char* source) { return QCoreApplication::translate("vok::app::RestoreProgress", source); }

QLabel* PlainLabel(QWidget* parent) {
    // The title is the component's text and may be set by the caller; paths are shown too.
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

TRestoringDialog::TRestoringDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("dlgRestoring"));
    setWindowModality(Qt::ApplicationModal);
    label_ = PlainLabel(this);
    pace_ = PlainLabel(this);
    note_ = PlainLabel(this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, kSteps);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { AskToStop(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    for (QWidget* w : {static_cast<QWidget*>(label_), static_cast<QWidget*>(bar_), static_cast<QWidget*>(pace_),
                       static_cast<QWidget*>(note_)})
        layout->addWidget(w);
    layout->addLayout(buttons);
    // Wide enough for the longest line at the start, so the box does not jump as counts grow.
    setFixedWidth(fontMetrics().averageCharWidth() * 60);
}

void TRestoringDialog::Show(const QString& title, const QString& text, const QString& pace, std::optional<int> value,
                            bool stoppable) {
    setWindowTitle(title);
    label_->setText(title + u'\n' + text);
    pace_->setText(pace);
    if (value) {
        bar_->setRange(0, kSteps);
        bar_->setValue(*value);
    } else {
        bar_->setRange(0, 0);  // a running bar: the step counts nothing but is not stuck
    }
    if (!stoppable && stoppable_) {
        stoppable_ = false;
        cancel_->setEnabled(false);
        note_->setText(tr("Replacing the data; this cannot be stopped"));
    }
    setFixedHeight(sizeHint().height());
    if (!isVisible()) show();
}

void TRestoringDialog::AskToStop() {
    if (!stoppable_ || stopAsked_) return;
    stopAsked_ = true;
    cancel_->setEnabled(false);
    note_->setText(tr("Stopping . . ."));
}

void TRestoringDialog::closeEvent(QCloseEvent* e) {
    e->ignore();
    AskToStop();
}

void TRestoringDialog::reject() { AskToStop(); }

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
    return Translated(title_.c_str());
}

QString RestoreProgress::Text(const PhaseProgress& p) {
    switch (p.phase) {
        case RestorePhase::extracting:
            // Before the archive's members are counted.
            if (p.total == 0) return Translated("Opening the archive");
            return Translated("%1 of %2 files, %3 of %4 MB")
                .arg(p.done)
                .arg(p.total)
                .arg(Megabytes(p.bytesDone), Megabytes(p.bytesTotal));
        case RestorePhase::flushing: return Translated("Writing the restored files to disk");
        case RestorePhase::movingOut:
            return Translated("Moving out the current files: %1 of %2").arg(p.done).arg(p.total);
        case RestorePhase::placing:
            return Translated("Putting the restored files in place: %1 of %2").arg(p.done).arg(p.total);
        case RestorePhase::deleting: return Translated("Deleting the old files: %1 of %2").arg(p.done).arg(p.total);
    }
    return {};
}

QString RestoreProgress::Pace(std::uint64_t bytesDone, std::uint64_t bytesTotal, double seconds) {
    // Less than half a second or no bytes yet says nothing about the rate.
    if (seconds < 0.5 || bytesDone == 0) return {};
    const double rate = static_cast<double>(bytesDone) / seconds;
    const double left = bytesTotal > bytesDone ? static_cast<double>(bytesTotal - bytesDone) / rate : 0.0;
    QString perSecond = Translated("%1 MB/s").arg(QString::number(rate / 1e6, 'f', 1));
    if (left < 1.0) return perSecond;
    const QString time = left < 60.0 ? Translated("about %1 s left").arg(std::lround(left))
                                     : Translated("about %1 min left").arg(std::lround(std::ceil(left / 60.0)));
    return perSecond + QStringLiteral(", ") + time;
}

bool RestoreProgress::Unstoppable(const PhaseProgress& p) {
    switch (p.phase) {
        case RestorePhase::extracting: return false;
        case RestorePhase::flushing: return p.done == p.total;
        case RestorePhase::movingOut:
        case RestorePhase::placing:
        case RestorePhase::deleting: return true;
    }
    return true;
}

void RestoreProgress::Report(const PhaseProgress& p) {
    unstoppable_ = unstoppable_ || Unstoppable(p);
    if (!throttle_.Due(p)) return;

    const auto now = std::chrono::steady_clock::now();
    if (phase_ != p.phase) phase_ = p.phase, phaseStart_ = now;
    if (!dialog_) dialog_ = std::make_unique<TRestoringDialog>(owner_);

    std::optional<int> value;
    if (p.bytesTotal)
        value = static_cast<int>(static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal) * kSteps);
    else if (p.phase == RestorePhase::flushing && !unstoppable_)
        value.reset();  // the module's flush counts nothing
    else if (p.total)
        value = static_cast<int>(static_cast<double>(p.done) / static_cast<double>(p.total) * kSteps);
    else
        value = p.phase == RestorePhase::extracting ? 0 : kSteps;
    const QString pace = p.phase == RestorePhase::extracting && p.bytesTotal
                             ? Pace(p.bytesDone, p.bytesTotal, std::chrono::duration<double>(now - phaseStart_).count())
                             : QString();
    dialog_->Show(Title(), Text(p), pace, value, !unstoppable_);
    // The box is application-modal: only its own Cancel, Esc and close reach it.
    QCoreApplication::processEvents();
    if (dialog_->StopAsked() && !unstoppable_) stop_ = true;
}

}  // namespace vok::app
