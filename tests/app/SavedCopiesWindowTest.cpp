// SPDX-License-Identifier: MIT
// The saved-copies window on real folders: what it lists, and what Put Back and Delete leave
// on disk when the user answers Yes, No, or the change fails.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest/QTest>

#include "AppFixture.h"
#include "app/Application.h"
#include "app/RestoreVokMain.h"
#include "app/SavedCopies_F.h"
#include "fixtures/FixedClock.h"
#include "fixtures/Origins.h"
#include "fixtures/Snapshot.h"
#include "fixtures/TempDir.h"
#include "restore/RestoreProcedure.h"

namespace fs = std::filesystem;

namespace vok::test {
namespace {

constexpr const char* kOlder = "UD061724090000";
constexpr const char* kNewer = "UD061824090000";
constexpr const char* kStray = "UD010124000000";    // made by hand: of unknown origin
constexpr const char* kSavedAs = "UD061924140509";  // the fixed clock's time

class SavedCopiesWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.MakeCurrentData();
        for (const char* name : {kOlder, kNewer, kStray}) {
            fs::create_directories(world.app() / name);
            WriteFile(world.app() / name / "users.db", std::string("users of ") + name);
        }
        RecordCopies(world.data(), {kOlder, kNewer});
        aliases = world.Aliases();
    }

    std::unique_ptr<app::TfrmSavedCopies> Window() {
        return std::make_unique<app::TfrmSavedCopies>(aliases, files, clock);
    }
    static QStringList Column(const QTreeWidget* list, int column) {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
        return texts;
    }
    static void Choose(QTreeWidget* list, int row) { list->topLevelItem(row)->setSelected(true); }

    UserWorld world{WindowWorld()};
    AliasRegistry aliases = AliasRegistry::FromText("");
    RealFileSystem files;
    FixedClock clock;
    ScriptedDialogs dialogs;
    UseDialogs use{&dialogs};
};

TEST_F(SavedCopiesWindowTest, ListsRecordedCopiesNewestFirstAndUnknownOnesApart) {
    // Others may write it: never a copy to put back, only named.
    fs::create_directories(world.app() / "UD020224000000");
    fs::permissions(world.app() / "UD020224000000", fs::perms::all);
    WriteFile(world.app() / kOlder / "users.db", std::string(1500, 'u'));
    const auto window = Window();
    EXPECT_TRUE(window->lblStatus->text().contains("UD020224000000"));
    EXPECT_EQ(window->windowTitle(), "Saved Copies of Vok Data");
    EXPECT_EQ(Column(window->lstCopies, 4), QStringList({kNewer, kOlder}));
    EXPECT_EQ(Column(window->lstCopies, 0), QStringList({"2024-06-18 09:00:00", "2024-06-17 09:00:00"}));
    EXPECT_EQ(Column(window->lstCopies, 1), QStringList({"1", "1"}));
    // In the units and words the command line uses, not Qt's KiB.
    EXPECT_EQ(Column(window->lstCopies, 2), QStringList({"23 bytes", "1.5 kB"}));
    EXPECT_EQ(Column(window->lstCopies, 3), QStringList({"/backups/monday.zip", "/backups/monday.zip"}));
    EXPECT_EQ(Column(window->lstUnknown, 4), QStringList({kStray}));
    EXPECT_EQ(Column(window->lstUnknown, 3), QStringList({"unknown"}));
    // Unknown copies are out of reach until the user asks for them.
    EXPECT_TRUE(window->lstUnknown->isHidden());
    EXPECT_FALSE(window->btnPutBack->isEnabled());
    EXPECT_FALSE(window->btnDelete->isEnabled());
    Choose(window->lstCopies, 0);
    EXPECT_TRUE(window->btnPutBack->isEnabled());
    EXPECT_EQ(window->lstCopies->accessibleName(), "Saved copies");
    EXPECT_EQ(window->btnPutBack->text(), "Put &Back");
    EXPECT_EQ(window->btnDelete->text(), "&Delete");
    EXPECT_EQ(window->btnClose->text(), "&Close");
}

// Each question answered No changes nothing beside the data folder.
TEST_F(SavedCopiesWindowTest, AnsweringNoLeavesEverythingAsItWas) {
    const struct {
        const char* name;
        QPushButton* app::TfrmSavedCopies::*button;
        const char* question;
    } rows[] = {
        {"put back", &app::TfrmSavedCopies::btnPutBack,
         "Put back the copy of 2024-06-18 09:00:00 (UD061824090000) as your data? Your current data is kept as a "
         "saved copy first."},
        {"delete", &app::TfrmSavedCopies::btnDelete,
         "Delete the copy of 2024-06-18 09:00:00 (UD061824090000)? It cannot be put back afterwards."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs.questions.clear();
        const Tree before = Snapshot(world.app());
        const auto window = Window();
        Choose(window->lstCopies, 0);
        ((*window).*row.button)->click();
        ASSERT_EQ(dialogs.questions.size(), 1u);
        EXPECT_EQ(dialogs.questions[0].text, row.question);
        EXPECT_EQ(TreeDiff(Snapshot(world.app()), before), "");
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(SavedCopiesWindowTest, PutBackMakesTheCopyTheDataAndKeepsTheDataAsACopy) {
    const std::string data = ReadFile(world.data() / "users.db");
    const auto window = Window();
    Choose(window->lstCopies, 1);
    dialogs.replies = {true};
    window->btnPutBack->click();
    EXPECT_EQ(ReadFile(world.data() / "users.db"), std::string("users of ") + kOlder);
    EXPECT_FALSE(fs::exists(world.app() / kOlder));
    EXPECT_EQ(ReadFile(world.app() / kSavedAs / "users.db"), data);
    EXPECT_FALSE(fs::exists(world.staging()));
    EXPECT_TRUE(dialogs.boxes.empty());
    // The list is read again: the data kept is the newest copy, recorded as put aside for the old one.
    EXPECT_EQ(Column(window->lstCopies, 4), QStringList({kSavedAs, kNewer}));
    EXPECT_EQ(window->lstCopies->topLevelItem(0)->text(3), QString("saved copy ") + kOlder);
    EXPECT_TRUE(window->lblStatus->text().contains(kSavedAs));
}

TEST_F(SavedCopiesWindowTest, DeleteRemovesThatCopyOnly) {
    const Tree before = world.Beside();
    const auto window = Window();
    Choose(window->lstCopies, 0);
    dialogs.replies = {true};
    window->btnDelete->click();
    Tree want = before;
    std::erase_if(want, [](const auto& entry) { return entry.first.starts_with(kNewer); });
    EXPECT_EQ(TreeDiff(world.Beside(), want), "");
    EXPECT_EQ(Column(window->lstCopies, 4), QStringList({kOlder}));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SavedCopiesWindowTest, ACopyOfUnknownOriginGoesBackOnlyWhenShownAndAfterAStrongerQuestion) {
    const auto window = Window();
    window->chkUnknown->setChecked(true);
    EXPECT_FALSE(window->lstUnknown->isHidden());
    Choose(window->lstCopies, 0);
    Choose(window->lstUnknown, 0);
    // One copy at a time: choosing the unknown one lets go of the other.
    EXPECT_TRUE(window->lstCopies->selectedItems().isEmpty());
    dialogs.replies = {true};
    window->btnPutBack->click();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_TRUE(
        dialogs.questions[0].text.startsWith("Nothing records where the copy of 2024-01-01 00:00:00 "
                                             "(UD010124000000) came from"));
    EXPECT_EQ(ReadFile(world.data() / "users.db"), std::string("users of ") + kStray);
    EXPECT_TRUE(fs::exists(world.app() / kSavedAs / "sub" / "keep.txt"));
    // Unchecked again, the list and its choice are gone.
    window->chkUnknown->setChecked(false);
    EXPECT_TRUE(window->lstUnknown->isHidden());
    EXPECT_EQ(window->Selected(), nullptr);
}

TEST_F(SavedCopiesWindowTest, APutBackThatCannotRunShowsTheErrorAndChangesNothing) {
    const Tree before = world.Beside();
    const auto window = Window();
    Choose(window->lstCopies, 0);
    dialogs.replies = {true, true};
    {
        // Another run holds the data folder.
        const DataFolderLock held(files, world.data().string());
        window->btnPutBack->click();
        QCoreApplication::processEvents();
        Choose(window->lstCopies, 0);
        window->btnDelete->click();
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].icon, app::BoxIcon::Critical);
    EXPECT_EQ(TreeDiff(world.Beside(), before), "");
    EXPECT_EQ(Column(window->lstCopies, 4), QStringList({kNewer, kOlder}));
}

// Without a mouse: Enter and the mnemonics ask about the copy chosen with the arrow keys, Esc closes.
TEST_F(SavedCopiesWindowTest, KeyboardAloneChoosesAsksAndCloses) {
    const auto window = Window();
    ASSERT_TRUE(ShowActive(*window));
    window->lstCopies->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_NE(window->Selected(), nullptr);
    EXPECT_EQ(window->Selected()->name, kOlder);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::AltModifier);
    // A mnemonic presses its button as a click that shows, a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.questions.size() == 2; }, 5000));
    ASSERT_EQ(dialogs.questions.size(), 2u);
    EXPECT_TRUE(dialogs.questions[0].text.startsWith("Put back the copy of 2024-06-17 09:00:00"));
    EXPECT_TRUE(dialogs.questions[1].text.startsWith("Delete the copy of 2024-06-17 09:00:00"));
    EXPECT_TRUE(fs::exists(world.app() / kOlder / "users.db"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_U, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->chkUnknown->isChecked(); }, 5000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
}

// The whole window as --saved runs it, with Qt's own question box: No is its default, Yes is pressed.
TEST_F(SavedCopiesWindowTest, SavedSwitchRunsTheWindowAndItsRealQuestion) {
    App().SetDialogs(nullptr);
    QString title;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    ModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        defaultButton = box->standardButton(box->defaultButton());
        box->button(QMessageBox::Yes)->click();
    });
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<app::TfrmSavedCopies*>(w);
            if (!window || !window->windowHandle() || !window->windowHandle()->isVisible()) continue;
            driver.stop();
            title = window->windowTitle();
            Choose(window->lstCopies, 0);
            window->btnPutBack->click();
            window->btnClose->click();
        }
    });
    driver.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { App().exit(99); });
    watchdog.start(15000);
    EXPECT_EQ(app::RunRestoreVok(App(), {{"Restore_Vok", "--saved"}, VOK_MODULE_PATH, {"Restore_Vok", "--saved"}}), 0);
    App().SetDialogs(&dialogs);
    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(title, "Saved Copies of Vok Data");
    EXPECT_EQ(defaultButton, QMessageBox::No);
    EXPECT_EQ(ReadFile(world.data() / "users.db"), std::string("users of ") + kNewer);
    // The data that was there is a copy of its own now, named by the real clock.
    int kept = 0;
    for (const auto& [name, content] : world.Beside())
        if (name.starts_with("UD") && name.ends_with("/sub/keep.txt")) ++kept;
    EXPECT_EQ(kept, 1);
    EXPECT_FALSE(fs::exists(world.app() / kNewer));
}

}  // namespace
}  // namespace vok::test
