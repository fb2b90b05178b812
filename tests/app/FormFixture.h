// SPDX-License-Identifier: MIT
#pragma once
// A restore window over a fresh world, with dialogs the test answers.

#include <QApplication>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "app/BitBtn.h"
#include "app/DBEdit.h"
#include "app/RestoreVok_F.h"
#include "fixtures/FaultyFileSystem.h"

namespace vok::test {

class FormTest : public ::testing::Test {
protected:
    // A world whose table may be missing (the window then opens with it closed), and a
    // window built over it but not shown yet.
    void Make(std::vector<std::string> args = {"Restore_Vok"}, bool withTable = true) {
        world = std::make_unique<UserWorld>(WindowWorld(withTable));
        form = std::make_unique<app::TfrmVokRestore>(std::move(args), VOK_MODULE_PATH, nullptr, &files);
    }
    void MakeShown(std::vector<std::string> args = {"Restore_Vok"}, bool withTable = true) {
        Make(std::move(args), withTable);
        ASSERT_TRUE(ShowActive(*form));
    }

    // Sends a key to whatever has the focus, as the keyboard would.
    static void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    }

    void TearDown() override { form.reset(); }

    ScriptedDialogs dialogs;
    UseDialogs use{&dialogs};
    std::unique_ptr<UserWorld> world;
    FaultyFileSystem files;  // the window's; real unless a test makes a call fail
    std::unique_ptr<app::TfrmVokRestore> form;
};

}  // namespace vok::test
