// SPDX-License-Identifier: MIT
#pragma once
// The application object: its title, its dialogs, and the default error box for a failure
// that escapes an event handler.
//
// Qt's Widgets and Gui libraries are built without exception support: a failure unwinding
// through their frames (a button's click, its signal) skips their clean-up. Handlers
// therefore run inside Guarded, which hands the failure to the application object; the
// object shows it once the event that was being dispatched has been handled, the way a
// message loop would. notify also catches what still gets through, as a last resort.

#include <QApplication>
#include <QString>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/Dialogs.h"
#include "app/FailureText.h"

namespace vok::app {

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The running application object; nullptr while there is none or it is another kind.
    static TApplication* Instance();

    // The caption of every error box.
    const QString& Title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }

    IDialogs& Dialogs() const { return *dialogs_; }
    // nullptr puts the real dialogs back.
    void SetDialogs(IDialogs* dialogs) { dialogs_ = dialogs ? dialogs : &real_; }

    bool notify(QObject* receiver, QEvent* event) override;

    // Takes a failure caught at a handler's edge: shown in the error box when the event
    // being dispatched has been handled, at once when no event is.
    void HandleException(std::exception_ptr failure);

private:
    void ShowPending();

    QString title_;
    QtDialogs real_;
    IDialogs* dialogs_ = &real_;
    int depth_ = 0;  // notify calls in progress
    bool showing_ = false;
    std::vector<FailureText> pending_;
};

// The failure's message: the system's own kinds and any std::exception carry one.
std::string FailureMessage(std::exception_ptr failure);
// The error box's text: in plain words where the failure's kind has them, else its message.
FailureText BoxText(std::exception_ptr failure);

// Works without a TApplication too (the real box, captioned with the application's name).
void HandleException(std::exception_ptr failure);

// Runs a handler; a failure goes to the application object. True when it completed.
template <class Body>
bool Guarded(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

}  // namespace vok::app
