// SPDX-License-Identifier: MIT
// An encrypted backup restored from the window: the password box over the real widgets, a
// wrong password said in the same box and asked again, three tries, and Cancel, each with
// the data folder as it was until a password opens the archive.

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "FormFixture.h"

namespace vok::test {
namespace {

namespace fs = std::filesystem;

const char kPassword[] = "correct horse";

struct Try {
    bool stillShown = false;
    QString wrongText;
};

class AppPassword : public FormTest {
protected:
    void SetUp() override {
        MakeShown();
        WriteFile(world->data() / "old.dat", "old data");
        before = Snapshot(world->app());
        const fs::path src = zips / "src";
        fs::create_directories(src);
        WriteFile(src / "new.dat", "new data");
        const std::string zip = "cd '" + src.string() + "' && zip -q -P '" + kPassword + "' ../Backup.zip new.dat";
        if (std::system(zip.c_str()) != 0) throw std::runtime_error("zip failed");
    }

    // Types the archive's path and presses Enter; the box gets these passwords in turn, and
    // Cancel after them while it is still shown.
    std::vector<Try> RestoreTyping(const std::vector<QString>& passwords) {
        std::vector<Try> tries;
        ModalAnswerer answerer([&](QWidget* modal) {
            shown = modal->objectName();
            auto* edit = modal->findChild<QLineEdit*>("edtPassword");
            auto* buttons = modal->findChild<QDialogButtonBox*>();
            if (!edit || !buttons) return modal->close(), void();
            masked = edit->echoMode() == QLineEdit::Password;
            const auto labels = modal->findChildren<QLabel*>();
            named = std::any_of(labels.begin(), labels.end(),
                                [](QLabel* l) { return l->text() == "Password for Backup.zip:"; });
            for (const QString& p : passwords) {
                QTest::keyClicks(edit, p);
                buttons->button(QDialogButtonBox::Ok)->click();
                tries.push_back({modal->isVisible(), modal->findChild<QLabel*>("lblWrong")->text()});
                if (!modal->isVisible()) return;
            }
            buttons->button(QDialogButtonBox::Cancel)->click();
        });
        form->dbeZipFile->setFocus(Qt::OtherFocusReason);
        form->dbeZipFile->selectAll();
        QTest::keyClicks(form->dbeZipFile, QString::fromStdString((zips / "Backup.zip").string()));
        Press(Qt::Key_Return);
        return tries;
    }

    TempDir zips;
    Tree before;
    QString shown;
    bool masked = false, named = false;
};

TEST_F(AppPassword, AWrongPasswordIsSaidInTheSameBoxAndTheRightOneRestores) {
    const std::vector<Try> tries = RestoreTyping({"correct horsf", kPassword});
    EXPECT_EQ(shown, "dlgPassword");
    EXPECT_TRUE(masked);
    EXPECT_TRUE(named);
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_TRUE(tries[0].stillShown);
    EXPECT_EQ(tries[0].wrongText, "The password is wrong; try again.");
    EXPECT_FALSE(tries[1].stillShown);
    EXPECT_EQ(Snapshot(world->data()), (Tree{{"new.dat", "new data"}}));
    for (const auto& box : dialogs.boxes) EXPECT_NE(box.icon, app::BoxIcon::Critical) << box.text.toStdString();
}

TEST_F(AppPassword, ThreeWrongPasswordsEndTheRestoreWithNothingChanged) {
    const std::vector<Try> tries = RestoreTyping({"one", "two", "three"});
    ASSERT_EQ(tries.size(), 3u);
    EXPECT_TRUE(tries[0].stillShown);
    EXPECT_TRUE(tries[1].stillShown);
    EXPECT_FALSE(tries[2].stillShown);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, app::BoxIcon::Critical);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromStdString("The password for " + (zips / "Backup.zip").string() +
                                                            " is wrong; nothing was changed."));
    EXPECT_EQ(TreeDiff(Snapshot(world->app()), before), "");
}

TEST_F(AppPassword, CancelEndsTheRestoreWithNothingChangedAndNoBox) {
    const std::vector<Try> tries = RestoreTyping({});
    EXPECT_EQ(shown, "dlgPassword");
    EXPECT_TRUE(tries.empty());
    EXPECT_TRUE(dialogs.boxes.empty()) << (dialogs.boxes.empty() ? "" : dialogs.boxes[0].text.toStdString());
    EXPECT_EQ(TreeDiff(Snapshot(world->app()), before), "");
    EXPECT_TRUE(form->isVisible());
}

}  // namespace
}  // namespace vok::test
