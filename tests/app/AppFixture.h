#pragma once
// What the window's tests share: one application object on the offscreen platform, dialogs
// a test answers, a timer that answers a real modal box, and a temporary world of aliases,
// data folder and preferences table.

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

#include "fixtures/TempDir.h"
#include "app/Application.h"
#include "app/Dialogs.h"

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
    };
    std::deque<std::optional<QString>> answers;  // for OpenFile, in order; empty: cancel
    std::vector<app::OpenFileRequest> requests;
    std::vector<Box> boxes;

    std::optional<QString> OpenFile(QWidget*, const app::OpenFileRequest& request) override;
    void MessageBox(QWidget*, app::BoxIcon icon, const QString& caption, const QString& text) override;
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

// A folder with aliases.ini, the data folder UserData and LocalData holding LocalPrefs.DB;
// VOK_ALIASES names its aliases file while Use() is in force.
class World {
public:
    explicit World(bool withPrefsTable = true);
    ~World();
    void Use() const;

    std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
    const std::filesystem::path& UserData() const { return userData_; }
    const std::filesystem::path& LocalData() const { return localData_; }

    // The table's ZipFile column by rowid, read with a connection of its own.
    std::vector<std::optional<std::string>> Records() const;
    void Insert(const std::string& zipFile) const;
    void Sql(const std::string& statement) const;

private:
    TempDir dir_;
    std::filesystem::path userData_, localData_, aliases_;
};

// Shows the window and waits, bounded, until it is the active window.
::testing::AssertionResult ShowActive(QWidget& window);

}  // namespace vok::test
