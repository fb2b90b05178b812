#pragma once
// The "Restoring . . ." box shown while the extraction runs. The extraction is one call on
// the window's thread, so the box is repainted from the module's progress reports without
// dispatching user input: nothing the user does can start a second handler meanwhile.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <memory>

#include "platform/UnzipFile.h"

class QProgressBar;
class QProgressDialog;
class QWidget;

namespace vok::app {

class RestoreProgress {
public:
    // Listens to the component's reports until destroyed; the box opens on the first one.
    RestoreProgress(QWidget* owner, TUnzipFile& unzip);
    ~RestoreProgress();
    RestoreProgress(const RestoreProgress&) = delete;
    RestoreProgress& operator=(const RestoreProgress&) = delete;

    // "3 of 10 files, 1.2 of 5.0 MB"
    static QString Text(const UnzipProgress& progress);

private:
    void Report(const UnzipProgress& progress);
    QString Title() const;

    QWidget* owner_;
    TUnzipFile& unzip_;
    std::unique_ptr<QProgressDialog> dialog_;
    QProgressBar* bar_ = nullptr;
    QElapsedTimer sinceUpdate_;
};

}  // namespace vok::app
