// SPDX-License-Identifier: MIT
#include "AppFixture.h"

#include <stdlib.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <stdexcept>

namespace vok::test {

namespace {

// One application object for the whole run, on the offscreen platform unless the test
// program was built for another, with a home of its own so that no test reads or writes the
// user's settings.
#ifndef VOK_TEST_PLATFORM
#define VOK_TEST_PLATFORM "offscreen"
#endif
class QtEnvironment : public ::testing::Environment {
    static void Set(const char* name, const std::string& value) {
#ifdef _WIN32
        _putenv_s(name, value.c_str());
#else
        setenv(name, value.c_str(), 1);
#endif
    }

public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const auto folder = home_->path() / var;
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            Set(var, folder.string());
        }
        Set("QT_QPA_PLATFORM", VOK_TEST_PLATFORM);
        app_ = std::make_unique<app::TApplication>(argc_, argv_);
        app_->SetTitle(QStringLiteral("Restore Vok"));
        instance_ = app_.get();
    }
    void TearDown() override {
        instance_ = nullptr;
        app_.reset();
        home_.reset();
    }
    static app::TApplication* instance_;

private:
    int argc_ = 1;
    char name_[16] = "app_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TempDir> home_;
    std::unique_ptr<app::TApplication> app_;
};

app::TApplication* QtEnvironment::instance_ = nullptr;

[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

app::TApplication& App() {
    if (!QtEnvironment::instance_) throw std::logic_error("no application object");
    return *QtEnvironment::instance_;
}

std::optional<QString> ScriptedDialogs::OpenFile(QWidget*, const app::OpenFileRequest& request) {
    requests.push_back(request);
    std::optional<QString> answer;
    if (!answers.empty()) {
        answer = std::move(answers.front());
        answers.pop_front();
    }
    return answer;
}

void ScriptedDialogs::MessageBox(QWidget*, app::BoxIcon icon, const QString& caption, const QString& text) {
    boxes.push_back({icon, caption, text});
}

bool ScriptedDialogs::Ask(QWidget*, const QString& caption, const QString& text) {
    questions.push_back({app::BoxIcon::Warning, caption, text});
    const bool yes = !replies.empty() && replies.front();
    if (!replies.empty()) replies.pop_front();
    return yes;
}

void ScriptedDialogs::DetailedBox(QWidget*, app::BoxIcon icon, const QString& caption, const QString& text,
                                  const QString& details) {
    boxes.push_back({icon, caption, text, details});
}

ModalAnswerer::ModalAnswerer(std::function<void(QWidget*)> answer, int deadlineMs)
    : answer_(std::move(answer)), deadlineMs_(deadlineMs) {
    clock_.start();
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && !answered_) {
            answered_ = true;
            answer_(modal);
            return;
        }
        if (clock_.elapsed() > deadlineMs_) {
            timer_.stop();
            if (modal) modal->close();
        }
    });
    timer_.start();
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }

::testing::AssertionResult ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 5000))
        return ::testing::AssertionFailure() << "window never became active";
    return ::testing::AssertionSuccess();
}

}  // namespace vok::test
