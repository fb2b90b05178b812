// SPDX-License-Identifier: MIT
// The archive box: automatic edit mode, its limit, and when its text reaches the table.

#include <QCheckBox>
#include <QClipboard>
#include <QMenu>
#include <functional>

#include "FormFixture.h"

namespace vok::test {
namespace {

using S = DataSetState;
const QString kOld = "/srv/old.zip";

class AppEditBox : public FormTest {
public:
    // The window over a table that is empty, or holds kOld; the focus in the box, the
    // cursor at the end.
    void Open(bool filled) {
        Make();
        if (filled) world->Insert(kOld.toStdString());
        ASSERT_TRUE(ShowActive(*form));
        Box()->setFocus(Qt::OtherFocusReason);
        Box()->end(false);
    }
    app::TDBEdit* Box() const { return form->dbeZipFile; }
    // The box's own menu entry whose text starts with prefix, triggered as a click would.
    void Menu(const QString& prefix) {
        std::unique_ptr<QMenu> menu(Box()->CreateContextMenu());
        for (QAction* a : menu->actions())
            if (a->text().startsWith(prefix)) return a->trigger();
        FAIL() << "no menu entry " << prefix.toStdString();
    }
};

struct EditRow {
    const char* name;
    std::function<void(AppEditBox&)> act;
    S emptyState;  // on an empty table
    QString emptyText;
    S filledState;  // on a table holding kOld
    QString filledText;
};
void PrintTo(const EditRow& row, std::ostream* os) { *os << row.name; }

class AutoEditTest : public AppEditBox, public ::testing::WithParamInterface<EditRow> {};

TEST_P(AutoEditTest, OnAnEmptyTable) {
    Open(false);
    GetParam().act(*this);
    EXPECT_EQ(form->tblLocalPrefs().State(), GetParam().emptyState);
    EXPECT_EQ(Box()->text(), GetParam().emptyText);
    EXPECT_TRUE(world->Records().empty());  // nothing is written before a post
}

TEST_P(AutoEditTest, OnAFilledTable) {
    Open(true);
    GetParam().act(*this);
    EXPECT_EQ(form->tblLocalPrefs().State(), GetParam().filledState);
    EXPECT_EQ(Box()->text(), GetParam().filledText);
    EXPECT_EQ(world->Records(), (std::vector<std::optional<std::string>>{kOld.toStdString()}));
}

TEST_P(AutoEditTest, WithTheTableClosedNothingChanges) {
    MakeShown({"Restore_Vok"}, /*withTable=*/false);
    Box()->setFocus(Qt::OtherFocusReason);
    GetParam().act(*this);
    EXPECT_FALSE(form->tblLocalPrefs().Active());
    EXPECT_EQ(Box()->text(), "");
    EXPECT_TRUE(Box()->isReadOnly());
}

void Key(AppEditBox&, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
}
void Clip(const QString& text) { QGuiApplication::clipboard()->setText(text); }

INSTANTIATE_TEST_SUITE_P(
    App, AutoEditTest,
    ::testing::Values(
        EditRow{"TypedCharacter", [](auto& t) { Key(t, Qt::Key_X); }, S::insert, "x", S::edit, kOld + "x"},
        EditRow{"Backspace", [](auto& t) { Key(t, Qt::Key_Backspace); }, S::insert, "", S::edit, "/srv/old.zi"},
        // At the end of the text Delete changes nothing, and still starts editing.
        EditRow{"DeleteAtTheEnd", [](auto& t) { Key(t, Qt::Key_Delete); }, S::insert, "", S::edit, kOld},
        EditRow{"CtrlXOnAll",
                [](auto& t) {
                    t.Box()->selectAll();
                    Key(t, Qt::Key_X, Qt::ControlModifier);
                },
                S::insert, "", S::edit, ""},
        EditRow{"CtrlV",
                [](auto& t) {
                    Clip("N");
                    Key(t, Qt::Key_V, Qt::ControlModifier);
                },
                S::insert, "N", S::edit, kOld + "N"},
        EditRow{"ShiftInsert",
                [](auto& t) {
                    Clip("N");
                    Key(t, Qt::Key_Insert, Qt::ShiftModifier);
                },
                S::insert, "N", S::edit, kOld + "N"},
        // With nothing to cut the menu offers no Cut, so nothing starts.
        EditRow{"MenuCutOnAll",
                [](auto& t) {
                    t.Box()->selectAll();
                    t.Menu("Cu&t");
                },
                S::browse, "", S::edit, ""},
        EditRow{"MenuPaste",
                [](auto& t) {
                    Clip("N");
                    t.Menu("&Paste");
                },
                S::insert, "N", S::edit, kOld + "N"},
        // Keys that change nothing leave the record alone.
        EditRow{"Left", [](auto& t) { Key(t, Qt::Key_Left); }, S::browse, "", S::browse, kOld},
        EditRow{"Home", [](auto& t) { Key(t, Qt::Key_Home); }, S::browse, "", S::browse, kOld},
        EditRow{"CtrlCOnAll",
                [](auto& t) {
                    t.Box()->selectAll();
                    Key(t, Qt::Key_C, Qt::ControlModifier);
                },
                S::browse, "", S::browse, kOld},
        EditRow{"CtrlZ", [](auto& t) { Key(t, Qt::Key_Z, Qt::ControlModifier); }, S::browse, "", S::browse, kOld}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppEditBox, TypingLandsWhereTheCursorIsNotAtTheEnd) {
    Open(true);
    Box()->home(false);
    Key(*this, Qt::Key_X);
    EXPECT_EQ(Box()->text(), "x" + kOld);
}

TEST_F(AppEditBox, MenuUndoStartsEditingAndUndoesTheLastChange) {
    Open(true);
    Key(*this, Qt::Key_X);
    form->tblLocalPrefs().PostIfEditing();
    ASSERT_EQ(form->tblLocalPrefs().State(), S::browse);
    ASSERT_TRUE(Box()->isReadOnly());

    Menu("&Undo");
    EXPECT_EQ(form->tblLocalPrefs().State(), S::edit);
    EXPECT_EQ(Box()->text(), kOld);
}

TEST_F(AppEditBox, TakesAtMost255Characters) {
    Make();
    world->Insert(std::string(254, 'a'));
    ASSERT_TRUE(ShowActive(*form));
    Box()->setFocus(Qt::OtherFocusReason);
    Box()->end(false);
    QTest::keyClicks(Box(), "bc");
    EXPECT_EQ(Box()->text(), QString(254, u'a') + "b");
}

TEST_F(AppEditBox, CountsCharactersNotUtf16UnitsSoAStoredPathIsShownWhole) {
    QString clefs;
    for (int i = 0; i < 255; ++i) clefs += QString::fromUcs4(U"\U0001D11E", 1);  // two UTF-16 units each
    Make();
    world->Insert(clefs.toStdString());
    ASSERT_TRUE(ShowActive(*form));
    EXPECT_EQ(Box()->text(), clefs);

    // One character off and back on: the box holds all 255 again and stores them.
    Box()->setFocus(Qt::OtherFocusReason);
    Box()->end(false);
    Key(*this, Qt::Key_Backspace);
    Clip(QString::fromUcs4(U"\U0001D11E", 1));
    Key(*this, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Box()->text(), clefs);
    form->bbnCancel->setFocus(Qt::OtherFocusReason);
    form->close();
    EXPECT_EQ(world->Records(), (std::vector<std::optional<std::string>>{clefs.toStdString()}));
}

TEST_F(AppEditBox, TextReachesTheFieldWhenTheBoxLosesTheFocusAndTheTableAtThePost) {
    Open(true);
    QTest::keyClicks(Box(), "x");
    EXPECT_EQ(form->tblLocalPrefs().GetZipFile(), kOld.toStdString());  // still only in the box

    form->chkbxSaveData->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(form->tblLocalPrefs().GetZipFile(), (kOld + "x").toStdString());
    EXPECT_EQ(form->tblLocalPrefs().State(), S::edit);
    EXPECT_EQ(world->Records(), (std::vector<std::optional<std::string>>{kOld.toStdString()}));

    form->close();
    EXPECT_EQ(world->Records(), (std::vector<std::optional<std::string>>{(kOld + "x").toStdString()}));
}

TEST_F(AppEditBox, PendingTextIsPostedEvenWhileTheBoxKeepsTheFocus) {
    Open(false);
    QTest::keyClicks(Box(), "/srv/typed.zip");
    ASSERT_EQ(QApplication::focusWidget(), Box());
    form->tblLocalPrefs().PostIfEditing();
    EXPECT_EQ(world->Records(), (std::vector<std::optional<std::string>>{"/srv/typed.zip"}));
}

}  // namespace
}  // namespace vok::test
