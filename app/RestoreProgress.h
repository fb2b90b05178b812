// SPDX-License-Identifier: MIT
#pragma once
// The "Restoring . . ." box shown while a restore runs. The restore is one call on the
// window's thread, so the box is repainted from its progress reports without dispatching
// user input: nothing the user does can start a second handler meanwhile.

#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "restore/RestoreProcedure.h"
#include "restore/RestoreSession.h"

class QProgressBar;
class QProgressDialog;
class QWidget;

namespace vok::app {

class RestoreProgress {
public:
    // title: the unzip component's setting. The box opens on the first report.
    RestoreProgress(QWidget* owner, std::string title);
    ~RestoreProgress();
    RestoreProgress(const RestoreProgress&) = delete;
    RestoreProgress& operator=(const RestoreProgress&) = delete;

    // "3 of 10 files, 1.2 of 5.0 MB" while extracting; the phase and its files after.
    static QString Text(const PhaseProgress& progress);

    void Report(const PhaseProgress& progress);

private:
    QString Title() const;

    QWidget* owner_;
    std::string title_;
    std::unique_ptr<QProgressDialog> dialog_;
    QProgressBar* bar_ = nullptr;
    ProgressThrottle throttle_;
};

}  // namespace vok::app
