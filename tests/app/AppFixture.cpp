#include "AppFixture.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <stdexcept>

#include "prefs/LocalPrefs.h"

namespace vok::test {

namespace {

// One application object for the whole run, on the offscreen platform unless the test
// program was built for another, with a home of its own so that no test reads or writes the
// user's settings.
#ifndef VOK_TEST_PLATFORM
#define VOK_TEST_PLATFORM "offscreen"
#endif
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const auto folder = home_->path() / var;
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            setenv(var, folder.c_str(), 1);
        }
        setenv("QT_QPA_PLATFORM", VOK_TEST_PLATFORM, 1);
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

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct Db {
    explicit Db(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file.string());
    }
    ~Db() { sqlite3_close_v2(db); }
    sqlite3* db = nullptr;
};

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

World::World(bool withPrefsTable)
    : userData_(dir_ / "UserData"), localData_(dir_ / "LocalData"), aliases_(dir_ / "aliases.ini") {
    std::filesystem::create_directories(userData_);
    // An existing LOCALDATA folder gets its table at start, so a world without one has no folder.
    if (withPrefsTable) std::filesystem::create_directories(localData_);
    WriteFile(aliases_, "[UserData]\nPATH=" + userData_.string() + "\n\n[LOCALDATA]\nPATH=" + localData_.string() + "\n");
    if (withPrefsTable) {
        RealFileSystem files;
        CreatePrefsTableIfMissing(files, localData_);
    }
    Use();
}

World::~World() { unsetenv("VOK_ALIASES"); }

void World::Use() const { setenv("VOK_ALIASES", aliases_.c_str(), 1); }

std::vector<std::optional<std::string>> World::Records() const {
    Db db(localData_ / "LocalPrefs.DB");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.db, "SELECT ZipFile FROM LocalPrefs ORDER BY rowid", -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.db));
    std::vector<std::optional<std::string>> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (sqlite3_column_type(stmt, 0) == SQLITE_NULL)
            rows.emplace_back(std::nullopt);
        else
            rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return rows;
}

void World::Insert(const std::string& zipFile) const {
    Db db(localData_ / "LocalPrefs.DB");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db.db, "INSERT INTO LocalPrefs(ZipFile) VALUES(?)", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, zipFile.c_str(), static_cast<int>(zipFile.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.db));
}

void World::Sql(const std::string& statement) const {
    Db db(localData_ / "LocalPrefs.DB");
    char* error = nullptr;
    if (sqlite3_exec(db.db, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

::testing::AssertionResult ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 5000)) return ::testing::AssertionFailure() << "window never became active";
    return ::testing::AssertionSuccess();
}

}  // namespace vok::test
