// SPDX-License-Identifier: MIT
#pragma once
// The "Restoring . . ." box shown while a restore runs. The restore is one call on the
// window's thread; the box is repainted from its progress reports and takes the user's input
// then. Being application-modal it is the only window that can: nothing the user does can
// start a second handler meanwhile.

#include <QDialog>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "restore/RestoreProcedure.h"
#include "restore/RestoreSession.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace vok::app {

// Cancel, Esc and the title bar's close ask the run to stop; none of them hides the box,
// which goes only when the run is over.
class TRestoringDialog : public QDialog {
    Q_OBJECT
public:
    explicit TRestoringDialog(QWidget* owner);

    // value: per mille, or nothing for a step that reports no count (the bar then runs).
    void Show(const QString& title, const QString& text, const QString& pace, std::optional<int> value, bool stoppable);
    bool StopAsked() const { return stopAsked_; }

    QPushButton* CancelButton() const { return cancel_; }
    QLabel* NoteLabel() const { return note_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void AskToStop();

    QLabel* label_;
    QLabel* pace_;
    QLabel* note_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    bool stoppable_ = true;
    bool stopAsked_ = false;
};

class RestoreProgress {
public:
    // title: the unzip component's setting. The box opens on the first report.
    RestoreProgress(QWidget* owner, std::string title);
    ~RestoreProgress();
    RestoreProgress(const RestoreProgress&) = delete;
    RestoreProgress& operator=(const RestoreProgress&) = delete;

    // "3 of 10 files, 1.2 of 5.0 MB" while extracting; the phase and its files after.
    static QString Text(const PhaseProgress& progress);
    // "2.5 MB/s, about 12 s left" from the bytes of the phase so far; empty before a rate is known.
    static QString Pace(std::uint64_t bytesDone, std::uint64_t bytesTotal, double seconds);
    // From the last step of the flush on the run changes the data (it writes its journal, then
    // renames or moves files), and a stop is no longer taken.
    static bool Unstoppable(const PhaseProgress& progress);

    void Report(const PhaseProgress& progress);
    // Polled from the module's threads as well.
    bool StopRequested() const { return stop_.load(); }

private:
    QString Title() const;

    QWidget* owner_;
    std::string title_;
    std::unique_ptr<TRestoringDialog> dialog_;
    ProgressThrottle throttle_;
    std::optional<RestorePhase> phase_;
    std::chrono::steady_clock::time_point phaseStart_;
    std::atomic<bool> stop_{false};
    bool unstoppable_ = false;
};

}  // namespace vok::app
