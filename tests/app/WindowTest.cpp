// SPDX-License-Identifier: MIT
// The restore window: its layout, the command-line switch, keys, Browse, the error box and
// closing.

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTranslator>
#include <QWindow>

#include "FormFixture.h"
#include "app/RestoreVokMain.h"
#include "fixtures/Process.h"

namespace vok::test {
namespace {

using app::BoxIcon;

// Drives the restore window as a user would and checks what comes of it. The fixture builds the
// window with Make or MakeShown, then keys and clicks go in, and the results are read from the
// widgets of form, from the requests and boxes collected in dialogs, and from the records in
// world. Tests that need a record in place call Make, insert it and show the window last. Two
// tests switch to the real dialogs and answer them through a ModalAnswerer, which has to exist
// before the step that opens the dialog.
class AppWindow : public FormTest {};

// --- layout -------------------------------------------------------------------------------

struct ControlRow {
    const char* name;
    // Checked with inherits(), so a subclass passes: the buttons are app::TBitBtn and still count
    // as QPushButton.
    const char* kind;
    QRect geometry;  // designer pixels; the label's width and height are its least
    const char* text;
};

// Shared by the layout, resizing and translation tests, so a changed row affects all three. The
// button texts keep their '&', because text() returns the access key mark as well; the screen
// reader table further down has the same names without it.
const ControlRow kControls[] = {
    {"lblRestoreFrom", "QLabel", {17, 36, 147, 13}, "Restore from this archive:"},
    {"bbnBrowse", "QPushButton", {269, 8, 109, 33}, "&Browse . . ."},
    {"dbeZipFile", "QLineEdit", {13, 51, 365, 21}, ""},
    {"chkbxSaveData", "QCheckBox", {24, 85, 137, 17}, "Save Current Data"},
    {"bbnRestoreNow", "QPushButton", {87, 114, 108, 32}, "Restore &Now"},
    {"bbnCancel", "QPushButton", {207, 114, 108, 32}, "&Cancel"},
};

// A check box is a QAbstractButton too, so the second branch serves it as well as the push
// buttons. Whatever is left is taken to be a line edit and its cast is not tested for null, so a
// new kind of control in kControls needs a branch of its own here.
QString TextOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    return qobject_cast<QLineEdit*>(w)->text();
}

TEST_F(AppWindow, WindowHasTheDesignersSizeCaptionAndControls) {
    // The numbers below are the design's own only at 96 dpi, which offscreen reports.
    ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchY(), 96.0);
    MakeShown();

    EXPECT_EQ(form->objectName(), "frmVokRestore");
    EXPECT_EQ(form->windowTitle(), "Restore Vok Data");
    // frameGeometry() takes in the caption and borders, so 411 by 208 is the outer size of the
    // window, not the room left for the controls.
    EXPECT_EQ(form->frameGeometry().size(), QSize(411, 208));
    const QRect screen = form->screen()->geometry();
    // Integer division rounds an odd remainder down: on a screen of 1024 by 768 the corner is
    // expected at (306, 280), from 613 / 2 and 560 / 2.
    EXPECT_EQ(form->frameGeometry().topLeft(), QPoint((screen.width() - 411) / 2, (screen.height() - 208) / 2));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(form->windowIcon().isNull());

    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        auto* w = form->findChild<QWidget*>(row.name);
        // The lines below use w directly, so a missing control has to end the test here; the trace
        // above tells which row it was.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(row.kind));
        EXPECT_EQ(TextOf(w), row.text);
        EXPECT_TRUE(w->font().bold());
        EXPECT_EQ(w->font().family(), "MS Sans Serif");
        EXPECT_EQ(w->font().pixelSize(), 11);
        // Made a std::string so that the characters are compared; == on two const char* would
        // compare addresses.
        if (std::string(row.name) == "lblRestoreFrom") {
            EXPECT_EQ(w->pos(), row.geometry.topLeft());
            // Never cut, whatever font stands in for MS Sans Serif.
            EXPECT_GE(w->width(), std::max(row.geometry.width(), w->sizeHint().width()));
            EXPECT_GE(w->height(), row.geometry.height());
        } else {
            EXPECT_EQ(w->geometry(), row.geometry);
        }
    }
    EXPECT_TRUE(form->chkbxSaveData->isChecked());
    // Either button will do at this point. Which one it is, and when it changes, is pinned by
    // DefaultLookFollowsTheFocusedButtonElseRestoreNow.
    EXPECT_TRUE(form->bbnRestoreNow->isDefault() || form->bbnCancel->isDefault());
    EXPECT_EQ(form->odlgBrowseForBackup->objectName(), "odlgBrowseForBackup");

    // Browse's own pointing hand, with its own disabled look rather than Qt's greyed copy.
    const QIcon hand = form->bbnBrowse->icon();
    const QImage normal = hand.pixmap(16, QIcon::Normal).toImage();
    const QImage disabled = hand.pixmap(16, QIcon::Disabled).toImage();
    EXPECT_EQ(normal.size(), QSize(16, 16));
    // Both sides are brought to one format first, since QImage treats images of different formats
    // as unequal even when they look the same.
    EXPECT_EQ(disabled.convertToFormat(QImage::Format_ARGB32),
              QImage(":/restore_vok/hand_disabled.xpm").convertToFormat(QImage::Format_ARGB32));
    EXPECT_NE(normal.convertToFormat(QImage::Format_ARGB32), disabled.convertToFormat(QImage::Format_ARGB32));
    EXPECT_FALSE(form->bbnRestoreNow->icon().isNull());
    EXPECT_FALSE(form->bbnCancel->icon().isNull());
}

TEST_F(AppWindow, ControlsKeepTheirPlaceWhenResizedAndScrollBarsShowWhenTooSmall) {
    MakeShown();
    auto* scroller = form->findChild<QScrollArea*>();
    ASSERT_NE(scroller, nullptr);
    // geometry() is relative to the parent widget, so scrolling the contents does not alter these
    // values; only a control that was really moved or resized does.
    const auto geometries = [&] {
        std::vector<QRect> g;
        for (const ControlRow& row : kControls) g.push_back(form->findChild<QWidget*>(row.name)->geometry());
        return g;
    };
    const auto before = geometries();

    // The controls reach 378 pixels across (269 + 109) and 146 down (114 + 32), so 200 by 90 is
    // too small both ways and needs both bars, while 700 by 400 further down needs neither.
    form->resize(200, 90);
    // Delivers the events that the resize left in the queue, so that the scroll bars and the
    // layout are settled before they are looked at.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(scroller->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(scroller->verticalScrollBar()->isVisible());
    EXPECT_EQ(geometries(), before);

    form->resize(700, 400);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(scroller->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scroller->verticalScrollBar()->isVisible());
    EXPECT_EQ(geometries(), before);
}

TEST_F(AppWindow, TabOrderRunsFromCancelToTheArchiveBoxAndCancelHasTheFocusFirst) {
    MakeShown();
    EXPECT_EQ(QApplication::focusWidget(), form->bbnCancel);
    std::vector<QString> visited;
    // Five steps go once round the five controls that take the focus and end on Cancel, where they
    // began. The label is not among them. The Backtab that follows must therefore land on the
    // archive box, the stop just before Cancel.
    for (int i = 0; i < 5; ++i) {
        Press(Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(visited,
              (std::vector<QString>{"bbnRestoreNow", "bbnBrowse", "chkbxSaveData", "dbeZipFile", "bbnCancel"}));
    Press(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), form->dbeZipFile);
}

// --- the command-line switch ---------------------------------------------------------------

struct SwitchRow {
    // Becomes the last part of the test's name, so it must be unique among the rows and made of
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    // The whole command line, with the program's name first, as in argv.
    std::vector<std::string> args;
    bool saveChecked;
};
// GoogleTest finds this by argument type and prints the row's name in its messages; without it the
// row would appear as raw bytes.
void PrintTo(const SwitchRow& row, std::ostream* os) { *os << row.name; }

class SwitchTest : public FormTest, public ::testing::WithParamInterface<SwitchRow> {};

// The window is built but not shown, so the check box must already be right when Make returns.
TEST_P(SwitchTest, ClearsSaveCurrentDataOnlyForTheDSwitch) {
    Make(GetParam().args);
    EXPECT_EQ(form->chkbxSaveData->isChecked(), GetParam().saveChecked);
}

// The switch counts only as a whole argument: '/' or '-' followed by one d in either case, at any
// place after the program's name. "-data", "-dx", "--d" and a bare "d" leave the box checked, and
// so does "-d" standing where the program's name belongs.
INSTANTIATE_TEST_SUITE_P(App, SwitchTest,
                         ::testing::Values(SwitchRow{"SlashUpper", {"Restore_Vok", "/D"}, false},
                                           SwitchRow{"SlashLower", {"Restore_Vok", "/d"}, false},
                                           SwitchRow{"DashLower", {"Restore_Vok", "-d"}, false},
                                           SwitchRow{"DashUpper", {"Restore_Vok", "-D"}, false},
                                           SwitchRow{"AfterAnotherArgument", {"Restore_Vok", "-x", "/d"}, false},
                                           SwitchRow{"None", {"Restore_Vok"}, true},
                                           SwitchRow{"DashData", {"Restore_Vok", "-data"}, true},
                                           SwitchRow{"BareD", {"Restore_Vok", "d"}, true},
                                           SwitchRow{"DoubleDash", {"Restore_Vok", "--d"}, true},
                                           SwitchRow{"DashDx", {"Restore_Vok", "-dx"}, true},
                                           SwitchRow{"ProgramNameIsNotAnArgument", {"-d"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- keys ----------------------------------------------------------------------------------

enum class Place { Opened, Cancel, RestoreNow, Browse, SaveData, ZipFile };
// None marks a row whose key must reach nothing. Reached() never returns it; the test turns it
// into an empty list.
enum class Handler { None, Browse, RestoreNow, Cancel };

struct KeyRow {
    const char* name;
    // Opened means that the focus stays where the window itself put it.
    Place focus;
    int key;
    Qt::KeyboardModifiers modifiers;
    Handler reached;
};
void PrintTo(const KeyRow& row, std::ostream* os) { *os << row.name; }

class KeyTest : public FormTest, public ::testing::WithParamInterface<KeyRow> {
protected:
    // Gives nullptr for Opened, which tells the test to leave the focus alone. The switch has no
    // default, so a compiler that checks enum switches can point out a Place added later.
    QWidget* Widget(Place p) const {
        switch (p) {
            case Place::Cancel: return form->bbnCancel;
            case Place::RestoreNow: return form->bbnRestoreNow;
            case Place::Browse: return form->bbnBrowse;
            case Place::SaveData: return form->chkbxSaveData;
            case Place::ZipFile: return form->dbeZipFile;
            case Place::Opened: break;
        }
        return nullptr;
    }
    // Each handler leaves its own trace: Browse asks for a file, Restore Now (with no archive
    // chosen) reports the archive missing, Cancel closes the window.
    std::vector<Handler> Reached() const {
        std::vector<Handler> reached;
        // However many files were asked for, Browse is listed once. The order of the list is fixed
        // by this method and does not tell which handler ran first.
        if (!dialogs.requests.empty()) reached.push_back(Handler::Browse);
        // Adds one entry for each matching box, so a Restore Now that ran twice gives two entries
        // and fails the comparison. The text has two spaces because the path between them is
        // empty.
        for (const auto& box : dialogs.boxes)
            if (box.text == "File  not found.") reached.push_back(Handler::RestoreNow);
        if (!form->isVisible()) reached.push_back(Handler::Cancel);
        return reached;
    }
};

TEST_P(KeyTest, ReachesItsHandler) {
    const KeyRow& row = GetParam();
    MakeShown();
    if (QWidget* w = Widget(row.focus)) {
        w->setFocus(Qt::OtherFocusReason);
        // If the focus had not moved, the key would go to another control and the row would test
        // the wrong case.
        ASSERT_EQ(QApplication::focusWidget(), w);
    }
    Press(row.key, row.modifiers);
    // The whole list is compared, so a key that reaches its own handler and a second one as well
    // fails too.
    const std::vector<Handler> expected =
        row.reached == Handler::None ? std::vector<Handler>{} : std::vector<Handler>{row.reached};
    EXPECT_EQ(Reached(), expected);
    // Reached() passes over boxes with other texts; counting them all catches an unexpected
    // message.
    EXPECT_EQ(dialogs.boxes.size(), row.reached == Handler::RestoreNow ? 1u : 0u);
}

constexpr auto kNone = Qt::NoModifier;
constexpr auto kAlt = Qt::AltModifier;

// Enter presses the focused button, and from the check box or the archive box it goes to Restore
// Now. Esc cancels from wherever it is tried. A letter with Alt works everywhere, and a plain
// letter works as long as the focus is not in the archive box, where it is typed. Ctrl with the
// letter does nothing.
INSTANTIATE_TEST_SUITE_P(
    App, KeyTest,
    ::testing::Values(KeyRow{"EnterRightAfterOpening", Place::Opened, Qt::Key_Return, kNone, Handler::Cancel},
                      KeyRow{"EnterOnBrowse", Place::Browse, Qt::Key_Return, kNone, Handler::Browse},
                      KeyRow{"EnterOnRestoreNow", Place::RestoreNow, Qt::Key_Return, kNone, Handler::RestoreNow},
                      KeyRow{"EnterOnCheckBox", Place::SaveData, Qt::Key_Return, kNone, Handler::RestoreNow},
                      KeyRow{"EnterInArchiveBox", Place::ZipFile, Qt::Key_Return, kNone, Handler::RestoreNow},
                      KeyRow{"KeypadEnterInArchiveBox", Place::ZipFile, Qt::Key_Enter, Qt::KeypadModifier,
                             Handler::RestoreNow},
                      KeyRow{"EscInArchiveBox", Place::ZipFile, Qt::Key_Escape, kNone, Handler::Cancel},
                      KeyRow{"EscOnBrowse", Place::Browse, Qt::Key_Escape, kNone, Handler::Cancel},
                      KeyRow{"EscOnCheckBox", Place::SaveData, Qt::Key_Escape, kNone, Handler::Cancel},
                      KeyRow{"AltBInArchiveBox", Place::ZipFile, Qt::Key_B, kAlt, Handler::Browse},
                      KeyRow{"AltNInArchiveBox", Place::ZipFile, Qt::Key_N, kAlt, Handler::RestoreNow},
                      KeyRow{"AltCInArchiveBox", Place::ZipFile, Qt::Key_C, kAlt, Handler::Cancel},
                      KeyRow{"AltNOnCancel", Place::Cancel, Qt::Key_N, kAlt, Handler::RestoreNow},
                      KeyRow{"PlainBOnCancel", Place::Cancel, Qt::Key_B, kNone, Handler::Browse},
                      KeyRow{"PlainNOnCheckBox", Place::SaveData, Qt::Key_N, kNone, Handler::RestoreNow},
                      KeyRow{"PlainCOnBrowse", Place::Browse, Qt::Key_C, kNone, Handler::Cancel},
                      KeyRow{"PlainBInArchiveBoxIsTyped", Place::ZipFile, Qt::Key_B, kNone, Handler::None},
                      KeyRow{"PlainCInArchiveBoxIsTyped", Place::ZipFile, Qt::Key_C, kNone, Handler::None},
                      KeyRow{"SpaceOnBrowse", Place::Browse, Qt::Key_Space, kNone, Handler::Browse},
                      KeyRow{"CtrlBIsNoAccessKey", Place::Cancel, Qt::Key_B, Qt::ControlModifier, Handler::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppWindow, AccessKeyPressesItsButtonWithoutTakingTheFocus) {
    MakeShown();
    form->dbeZipFile->setFocus(Qt::OtherFocusReason);
    Press(Qt::Key_B, Qt::AltModifier);
    // The request shows that the key really did its work; the focus would also be unchanged if the
    // key had been ignored.
    EXPECT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), form->dbeZipFile);
}

// Cancel has the look first because it has the focus on opening. The archive box is no button, so
// the look falls back to Restore Now, which matches what Enter does there. Each step also checks
// that the button which had the look before has lost it.
TEST_F(AppWindow, DefaultLookFollowsTheFocusedButtonElseRestoreNow) {
    MakeShown();
    EXPECT_TRUE(form->bbnCancel->isDefault());
    EXPECT_FALSE(form->bbnRestoreNow->isDefault());
    form->dbeZipFile->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(form->bbnRestoreNow->isDefault());
    EXPECT_FALSE(form->bbnCancel->isDefault());
    form->bbnBrowse->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(form->bbnBrowse->isDefault());
    EXPECT_FALSE(form->bbnRestoreNow->isDefault());
}

// --- Browse --------------------------------------------------------------------------------

TEST_F(AppWindow, BrowseStoresTheChosenPathAndStartsTheNextTimeFromIt) {
    MakeShown();
    // Taken in order, one for each time Browse asks. nullopt stands for a dialog that was
    // cancelled, and so does an empty list in the tests below.
    dialogs.answers = {QString("/srv/backups/Monday.zip"), std::nullopt};

    form->bbnBrowse->click();
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].name, "odlgBrowseForBackup");
    EXPECT_EQ(dialogs.requests[0].title, "Choose Zip archive");
    EXPECT_EQ(dialogs.requests[0].filter, "Zip Files (*.ZIP)");
    EXPECT_EQ(dialogs.requests[0].initialFile, "");
    // An empty table: the first choice starts a new record.
    EXPECT_EQ(form->tblLocalPrefs().State(), DataSetState::insert);
    EXPECT_EQ(form->tblLocalPrefs().GetZipFile(), "/srv/backups/Monday.zip");
    EXPECT_EQ(form->dbeZipFile->text(), "/srv/backups/Monday.zip");
    EXPECT_TRUE(world->Records().empty());  // nothing written before a post

    form->bbnBrowse->click();  // cancelled
    ASSERT_EQ(dialogs.requests.size(), 2u);
    EXPECT_EQ(dialogs.requests[1].initialFile, "/srv/backups/Monday.zip");
    EXPECT_EQ(form->tblLocalPrefs().State(), DataSetState::insert);
    EXPECT_EQ(form->dbeZipFile->text(), "/srv/backups/Monday.zip");

    // Closing posts the pending insert, so the record turns up in world only after this.
    form->close();
    EXPECT_EQ(world->Records(), (std::vector<std::optional<std::string>>{"/srv/backups/Monday.zip"}));
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The record holds 255 characters; the cut path could name another, older backup.
TEST_F(AppWindow, BrowseRefusesAPathTooLongToBeRemembered) {
    MakeShown();
    // 5 + 251 + 4 = 260 characters, five more than the record holds.
    const QString longPath = "/srv/" + QString(251, 'b') + ".zip";
    dialogs.answers = {longPath};

    form->bbnBrowse->click();

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, app::BoxIcon::Critical);
    EXPECT_TRUE(dialogs.boxes[0].text.contains("is longer than 255 characters")) << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(form->tblLocalPrefs().State(), DataSetState::browse) << "not put into edit mode";
    EXPECT_EQ(form->dbeZipFile->text(), "");
    // The refused path left nothing pending, so closing has nothing to post and the table stays
    // empty.
    form->close();
    EXPECT_TRUE(world->Records().empty());
}

TEST_F(AppWindow, BrowseCancelledLeavesTheRecordAsItWas) {
    Make();
    // Inserted between Make and ShowActive because the table is opened as the window is shown; the
    // form then starts on this record.
    world->Insert("/srv/old.zip");
    ASSERT_TRUE(ShowActive(*form));
    form->bbnBrowse->click();
    EXPECT_EQ(form->tblLocalPrefs().State(), DataSetState::browse);
    EXPECT_EQ(form->dbeZipFile->text(), "/srv/old.zip");
    // The dialog's own FileName is not filled in by a cancelled run, although the record holds a
    // path.
    EXPECT_EQ(form->odlgBrowseForBackup->FileName, "");
}

TEST_F(AppWindow, BrowseWithTheTableClosedReportsItOnlyOnceAFileIsChosen) {
    MakeShown({"Restore_Vok"}, /*withTable=*/false);
    // This box stays at index 0, so whatever Browse reports later is at index 1.
    ASSERT_EQ(dialogs.boxes.size(), 1u);  // the failed open as the window was shown

    form->bbnBrowse->click();  // cancelled: nothing to report
    EXPECT_EQ(dialogs.boxes.size(), 1u);

    dialogs.answers = {QString("/srv/new.zip")};
    form->bbnBrowse->click();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].icon, BoxIcon::Critical);
    EXPECT_EQ(dialogs.boxes[1].caption, "Restore Vok");
    EXPECT_EQ(dialogs.boxes[1].text, "Cannot perform this operation on a closed dataset.");
    // The failed attempt must not open the table behind the user's back either.
    EXPECT_FALSE(form->tblLocalPrefs().Active());
    EXPECT_EQ(form->dbeZipFile->text(), "");
    EXPECT_TRUE(form->isVisible());
}

// The real dialog: its title and filter, what it lists, a typed name that does not exist,
// and the current folder left alone.
TEST_F(AppWindow, RealOpenDialogListsZipFilesInAnyCaseAndTakesATypedNewName) {
    // With the real dialogs in use, the answers come from the ModalAnswerer objects below and
    // dialogs.answers plays no part.
    UseDialogs real(nullptr);
    MakeShown();
    const auto here = (world->root() / "here"), there = (world->root() / "there");
    std::filesystem::create_directories(here / "sub");
    std::filesystem::create_directories(there);
    // The first three must be listed although the filter is written in capitals. "d.txt" has
    // another ending and "zip" has none, so both must be left out.
    for (const char* name : {"a.zip", "B.ZIP", "c.Zip", "d.txt", "zip"}) WriteFile(here / name, "x");
    // With no path chosen yet the dialog must open in the current folder. The typed path leads to
    // another one, so a dialog that changed the current folder on accepting would be noticed at
    // the end.
    const CurrentFolder inHere(here);
    const QString typed = QString::fromStdString((there / "new.zip").string());

    QStringList listed;
    // Set up before the click, because click() does not return until the modal dialog has been
    // closed.
    ModalAnswerer first([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "odlgBrowseForBackup");
        EXPECT_EQ(dialog->windowTitle(), "Choose Zip archive");
        EXPECT_EQ(dialog->nameFilters(), QStringList{"Zip Files (*.ZIP)"});
        EXPECT_EQ(QDir::toNativeSeparators(dialog->directory().absolutePath()), QString::fromStdString(here.string()));
        auto* view = dialog->findChild<QListView*>("listView");
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        // These are names inside Qt's own dialog. If either is not found, nothing is listed and
        // the dialog is rejected below, so the test fails on the comparison of the list and does
        // not hang.
        if (view && edit) {
            EXPECT_EQ(edit->text(), "");
            // The folder is read by a thread of its own.
            EXPECT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 4; }, 5000));
            for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
                listed << view->model()->index(r, 0, view->rootIndex()).data().toString();
            edit->setText(typed);
            QTest::keyClick(edit, Qt::Key_Return);
        }
        // A dialog that did not accept the typed name is still open here; unless it is rejected,
        // the click that opened it never returns.
        if (dialog->isVisible()) dialog->reject();
    });
    form->bbnBrowse->click();
    EXPECT_TRUE(first.Answered());
    // Makes the result independent of the order in the view. The sort is by character code, so
    // "B.ZIP" comes before "a.zip".
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"B.ZIP", "a.zip", "c.Zip", "sub"}));
    EXPECT_EQ(form->tblLocalPrefs().GetZipFile(), typed.toStdString());
    EXPECT_EQ(std::filesystem::current_path(), here);

    ModalAnswerer second([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Qt's own form of a path has '/' on every system.
        QStringList selected = dialog->selectedFiles();
        for (QString& file : selected) file = QDir::toNativeSeparators(file);
        EXPECT_EQ(selected, QStringList{typed});
        // The second run is cancelled, so the record must still hold the path from the first.
        dialog->reject();
    });
    form->bbnBrowse->click();
    EXPECT_TRUE(second.Answered());
    EXPECT_EQ(form->tblLocalPrefs().GetZipFile(), typed.toStdString());
}

// --- the error box and the table that cannot be opened -------------------------------------

TEST_F(AppWindow, TableThatCannotBeOpenedShowsTheRealErrorBoxBeforeTheWindow) {
    UseDialogs real(nullptr);
    // Only built here: the box comes up while the window is being shown, so the answerer has to be
    // in place before ShowActive.
    Make({"Restore_Vok"}, /*withTable=*/false);
    const QString expected = QString::fromStdString(
        "Folder " + world->local().string() + " of database LOCALDATA not found; create it, and " +
        (world->local() / "LocalPrefs.DB").string() + " is made in it at the next start.");
    // Starts as true so that the check after showing also fails if the answerer never ran.
    bool windowWasUp = true;
    ModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // windowHandle() is null until the native window has been created, hence the test before
        // isVisible().
        windowWasUp = form->windowHandle() && form->windowHandle()->isVisible();
        EXPECT_EQ(box->windowTitle(), "Restore Vok");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->text(), expected);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        // Ends the box's own event loop; only then can ShowActive go on and bring up the window.
        box->button(QMessageBox::Ok)->click();
    });
    ASSERT_TRUE(ShowActive(*form));
    EXPECT_TRUE(answer.Answered());
    EXPECT_FALSE(windowWasUp);

    // Open, with the table closed: the box is empty and takes no typing.
    EXPECT_FALSE(form->tblLocalPrefs().Active());
    form->dbeZipFile->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(form->dbeZipFile, "abc");
    EXPECT_EQ(form->dbeZipFile->text(), "");
    EXPECT_TRUE(form->dbeZipFile->isReadOnly());
    EXPECT_FALSE(form->tblLocalPrefs().Active());
    // Neither the failed open nor the typing may have created the table's file.
    EXPECT_FALSE(std::filesystem::exists(world->local() / "LocalPrefs.DB"));
}

TEST_F(AppWindow, RestoreNowWithTheTableClosedReportsAnEmptyArchivePath) {
    MakeShown({"Restore_Vok"}, /*withTable=*/false);
    WriteFile(world->data() / "keep.dat", "data");
    // Taken after keep.dat was written, so the later comparison covers real contents and not just
    // an empty folder.
    const auto before = Snapshot(world->data());
    form->bbnRestoreNow->click();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    // The path is empty, which leaves its two surrounding spaces side by side. Box 0 is the failed
    // open.
    EXPECT_EQ(dialogs.boxes[1].text, "File  not found.");
    EXPECT_EQ(Snapshot(world->data()), before);
    // The window is still usable and closes normally.
    form->bbnCancel->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(dialogs.boxes.size(), 2u);
}

// --- closing -------------------------------------------------------------------------------

TEST_F(AppWindow, EscInTheArchiveBoxPostsThePendingPathAndCloses) {
    Make();
    world->Insert("/srv/old.zip");
    ASSERT_TRUE(ShowActive(*form));
    form->dbeZipFile->setFocus(Qt::OtherFocusReason);
    // Selected so that the typing replaces the old path instead of adding to it.
    form->dbeZipFile->selectAll();
    QTest::keyClicks(form->dbeZipFile, "/srv/new.zip");
    Press(Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->tblLocalPrefs().Active());
    EXPECT_EQ(world->Records(), (std::vector<std::optional<std::string>>{"/srv/new.zip"}));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(AppWindow, FailedPostOnClosingKeepsTheWindowOpenDiscardsTheChangeAndTheNextCloseSucceeds) {
    Make();
    world->Insert("/srv/old.zip");
    ASSERT_TRUE(ShowActive(*form));
    form->dbeZipFile->setFocus(Qt::OtherFocusReason);
    // One typed character is enough to put the table into edit state, which gives the closing
    // something to post.
    QTest::keyClicks(form->dbeZipFile, "x");
    ASSERT_EQ(form->tblLocalPrefs().State(), DataSetState::edit);
    // Taken away underneath the open edit, so the post finds no record to update and fails.
    world->Prefs().Exec("DELETE FROM LocalPrefs");  // another program took the record away

    form->bbnCancel->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, BoxIcon::Critical);
    EXPECT_EQ(dialogs.boxes[0].caption, "Restore Vok");
    // Only the start and the final full stop are fixed; the reason in between is left open.
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith("Cannot post to table LocalPrefs.DB"));
    EXPECT_TRUE(dialogs.boxes[0].text.endsWith("."));
    EXPECT_TRUE(form->isVisible());
    // The failed post drops the change and closes the table. Nothing is pending any more, so the
    // second Cancel closes the window without another box.
    EXPECT_FALSE(form->tblLocalPrefs().Active());
    EXPECT_EQ(form->dbeZipFile->text(), "");
    EXPECT_TRUE(world->Records().empty());

    form->bbnCancel->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(world->Records().empty());
}

TEST_F(AppWindow, ClosingWithoutAChangeWritesNothing) {
    Make();
    world->Insert("/srv/old.zip");
    ASSERT_TRUE(ShowActive(*form));
    // Taken once the window is up, so the comparison shows what closing does and leaves out
    // whatever opening the table did to the folder.
    const auto before = Snapshot(world->local());
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(Snapshot(world->local()), before);
}

// --- what a screen reader hears, the icon, the pictures on a 2x screen, Qt's languages ------

struct AccessibleRow {
    const char* name;  // objectName; empty: the window itself
    QAccessible::Role role;
    // What is announced has no '&': "Restore &Now" on the button is heard as "Restore Now".
    const char* heard;
};

TEST_F(AppWindow, ScreenReadersHearEachControlsNameAndAWindow) {
    MakeShown();
    const AccessibleRow rows[] = {
        {"", QAccessible::Window, "Restore Vok Data"},
        {"lblRestoreFrom", QAccessible::StaticText, "Restore from this archive:"},
        {"dbeZipFile", QAccessible::EditableText, "Restore from this archive:"},
        {"bbnBrowse", QAccessible::Button, "Browse . . ."},
        {"chkbxSaveData", QAccessible::CheckBox, "Save Current Data"},
        {"bbnRestoreNow", QAccessible::Button, "Restore Now"},
        {"bbnCancel", QAccessible::Button, "Cancel"},
    };
    for (const AccessibleRow& row : rows) {
        SCOPED_TRACE(row.name);
        // findChild() searches below the form and never returns the form itself, so the window's
        // row needs a case of its own.
        QObject* o = *row.name ? form->findChild<QWidget*>(row.name) : form.get();
        ASSERT_NE(o, nullptr);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), row.role);
        EXPECT_EQ(a->text(QAccessible::Name), row.heard);
    }
    // The box's label is its buddy, so the name comes with the relation.
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(form->dbeZipFile);
    // Each entry pairs an accessible object with its relation; asking for Label gives the objects
    // that label the box.
    const auto labels = box->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0].first->object(), form->lblRestoreFrom);
    EXPECT_EQ(form->lblRestoreFrom->buddy(), form->dbeZipFile);
}

TEST_F(AppWindow, WindowIconIsTheInstalledIconAtEverySize) {
    MakeShown();
    const QIcon icon = form->windowIcon();
    for (int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        // VOK_ICON_DIR is a string literal set by the build and joins the literal after it; size
        // 16 reads restore-vok-16.png from that folder.
        const QImage packaged(QStringLiteral(VOK_ICON_DIR "/restore-vok-%1.png").arg(size));
        ASSERT_FALSE(packaged.isNull());
        // Compared as the screen gets them: premultiplied.
        EXPECT_TRUE(icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
                    packaged.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

TEST_F(AppWindow, ButtonPicturesAreDrawnAgainForScaledScreens) {
    MakeShown();
    // The mode is part of the row because Browse has a disabled picture of its own, which must
    // come in the larger sizes too.
    const struct {
        app::TBitBtn* button;
        QIcon::Mode mode;
        const char* name;
    } rows[] = {{form->bbnBrowse, QIcon::Normal, "hand"},
                {form->bbnBrowse, QIcon::Disabled, "hand_disabled"},
                {form->bbnRestoreNow, QIcon::Normal, "check"},
                {form->bbnCancel, QIcon::Normal, "cross"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto argb = [](const QImage& i) { return i.convertToFormat(QImage::Format_ARGB32); };
        const QImage art = argb(QImage(QStringLiteral(":/restore_vok/%1.xpm").arg(row.name)));
        ASSERT_EQ(art.size(), QSize(16, 16));
        // At scale 1 the button must show the small picture itself, pixel for pixel.
        EXPECT_EQ(argb(row.button->icon().pixmap(QSize(16, 16), 1.0, row.mode).toImage()), art);
        for (int factor : {2, 3}) {
            SCOPED_TRACE(factor);
            const QImage drawn = argb(QImage(QStringLiteral(":/restore_vok/%1@%2x.png").arg(row.name).arg(factor)));
            ASSERT_EQ(drawn.size(), art.size() * factor);
            // The same picture drawn again, not the art's pixels made into squares.
            EXPECT_NE(drawn, art.scaled(drawn.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
            // Where the art is empty the drawing is mostly empty too: it is the same picture.
            int strayInk = 0;
            // Dividing by the factor leads each drawn pixel back to the art pixel it covers: at
            // factor 2, (5, 3) belongs to (2, 1). It counts as stray when the art is fully
            // transparent there and the drawing is more than half opaque.
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    strayInk += qAlpha(art.pixel(x / factor, y / factor)) == 0 && qAlpha(drawn.pixel(x, y)) > 128;
            // A twentieth of the area, rounded down: the count must stay below 51 of 1024 pixels
            // at factor 2 and below 115 of 2304 at factor 3.
            EXPECT_LT(strayInk, drawn.width() * drawn.height() / 20);
            // And it is what a screen at that scale gets, compared as the screen gets it:
            // premultiplied.
            const QPixmap shown = row.button->icon().pixmap(QSize(16, 16), factor, row.mode);
            // The ratio tells Qt that the larger pixmap still fills 16 by 16 logical pixels.
            EXPECT_EQ(shown.devicePixelRatio(), factor);
            EXPECT_EQ(shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
    }
}

TEST_F(AppWindow, QtsOwnTextsFollowTheLocaleAndTheWindowsStayAsTheyAre) {
    const QLocale german(QLocale::German, QLocale::Germany);
    {
        // The translation lasts as long as this object: destroying a QTranslator takes it out of
        // the application, so it has to be kept until the window has been checked.
        const std::unique_ptr<QTranslator> qt = app::InstallQtTranslations(german);
        ASSERT_NE(qt, nullptr);
        // Shows that German is really in force; otherwise the unchanged texts below would prove
        // nothing.
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
        MakeShown();
        for (const ControlRow& row : kControls) EXPECT_EQ(TextOf(form->findChild<QWidget*>(row.name)), row.text);
        EXPECT_EQ(form->windowTitle(), "Restore Vok Data");
        // The form belongs to the fixture and would outlive this block, so it is destroyed first;
        // removing a translator sends language change events to windows that still exist.
        form.reset();
    }
    // Gone with the translator.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
}

}  // namespace
}  // namespace vok::test
