// SPDX-License-Identifier: MIT
#pragma once
// What the window's tests share: one application object on the offscreen platform, dialogs
// a test answers, a timer that answers a real modal box, and the user's world as the window
// meets it.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/Dialogs.h"
#include "fixtures/UserWorld.h"

namespace vok::app {
class TfrmVokRestore;
}

namespace vok::test {

app::TApplication& App();

// Answers every dialog at once and remembers what was asked.
class ScriptedDialogs : public app::IDialogs {
public:
    struct Box {
        app::BoxIcon icon;
        QString caption, text;
        QString details = {};  // behind "Show Details"
    };
    std::deque<std::optional<QString>> answers;  // for OpenFile, in order; empty: cancel
    std::vector<app::OpenFileRequest> requests;
    std::vector<Box> boxes;
    std::deque<bool> replies;  // for Ask, in order; empty: No
    std::vector<Box> questions;

    std::optional<QString> OpenFile(QWidget*, const app::OpenFileRequest& request) override;
    void MessageBox(QWidget*, app::BoxIcon icon, const QString& caption, const QString& text) override;
    bool Ask(QWidget*, const QString& caption, const QString& text) override;
    void DetailedBox(QWidget*, app::BoxIcon icon, const QString& caption, const QString& text,
                     const QString& details) override;
};

// Puts the scripted dialogs in place for its lifetime.
class UseDialogs {
public:
    explicit UseDialogs(app::IDialogs* dialogs) { App().SetDialogs(dialogs); }
    ~UseDialogs() { App().SetDialogs(nullptr); }
};

// Polls for the application's modal widget and hands it to answer, which must close it.
// Whatever is still modal at the deadline is closed, so no test can hang on a box.
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::function<void(QWidget*)> answer, int deadlineMs = 15000);
    ~ModalAnswerer();
    bool Answered() const { return answered_; }

private:
    std::function<void(QWidget*)> answer_;
    QTimer timer_;
    QElapsedTimer clock_;
    int deadlineMs_;
    bool answered_ = false;
};

// The user's world as the window meets it: VOK_ALIASES names its aliases file, the data
// folder is there. Without the table there is no LOCALDATA folder: one that exists gets its
// table at start.
inline WorldOptions WindowWorld(bool withPrefsTable = true) {
    return {.prefsTable = withPrefsTable,
            .localFolder = withPrefsTable,
            .emptyDataFolder = true,
            .aliasesInEnvironment = true};
}

// Shows the window and waits, bounded, until it is the active window.
::testing::AssertionResult ShowActive(QWidget& window);

}  // namespace vok::test
