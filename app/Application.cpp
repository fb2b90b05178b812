// SPDX-License-Identifier: MIT
#include "app/Application.h"

#include "platform/Errors.h"
#include "restore/Printable.h"

namespace vok::app {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TApplication::~TApplication() = default;

TApplication* TApplication::Instance() { return qobject_cast<TApplication*>(QCoreApplication::instance()); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
    ++depth_;
    bool handled = false;
    try {
        handled = QApplication::notify(receiver, event);
    } catch (...) {
        // Thrown by a handler that was not guarded: Qt's frames in between were skipped
        // without clean-up, but the program can still tell the user and carry on.
        pending_.push_back(BoxText(std::current_exception()));
        handled = true;
    }
    --depth_;
    if (depth_ == 0) ShowPending();
    return handled;
}

void TApplication::HandleException(std::exception_ptr failure) {
    pending_.push_back(BoxText(failure));
    if (depth_ == 0) ShowPending();
}

void TApplication::ShowPending() {
    // A box runs its own event loop; a failure meanwhile waits for this loop, not a new box
    // on top of the first.
    if (showing_) return;
    showing_ = true;
    while (!pending_.empty()) {
        const FailureText box = pending_.front();
        pending_.erase(pending_.begin());
        dialogs_->DetailedBox(activeWindow(), BoxIcon::Critical, title_, box.text, box.details);
    }
    showing_ = false;
}

std::string FailureMessage(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown failure";
    }
}

FailureText BoxText(std::exception_ptr failure) {
    if (std::optional<FailureText> plain = PlainFailure(failure)) return *plain;
    return {QString::fromStdString(Printable(ErrorBoxText(FailureMessage(failure)))), {}};
}

void HandleException(std::exception_ptr failure) {
    if (TApplication* app = TApplication::Instance()) {
        app->HandleException(failure);
        return;
    }
    const FailureText box = BoxText(failure);
    QtDialogs().DetailedBox(nullptr, BoxIcon::Critical, QCoreApplication::applicationName(), box.text, box.details);
}

}  // namespace vok::app
