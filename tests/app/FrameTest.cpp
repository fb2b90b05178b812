// SPDX-License-Identifier: MIT
// The outer size under a real window manager, whose frame is known only some time after the
// window is mapped, and later still when a box is shown before the window. Runs on a virtual
// X display with openbox.

#include <QCheckBox>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "AppFixture.h"
#include "app/BitBtn.h"
#include "app/RestoreVokMain.h"
#include "app/RestoreVok_F.h"

namespace vok::test {
namespace {

// Starts openbox once and waits, bounded, until it frames a window of this program.
::testing::AssertionResult WindowManagerRunning() {
    static QProcess* manager = nullptr;
    static bool framing = false;
    if (framing) return ::testing::AssertionSuccess();
    if (!manager) {
        manager = new QProcess(&App());
        manager->start(QStringLiteral("openbox"), {});
        if (!manager->waitForStarted(5000)) return ::testing::AssertionFailure() << "openbox did not start";
    }
    QElapsedTimer clock;
    clock.start();
    // A window mapped before the manager is ready is never framed: try with fresh ones.
    while (!framing && clock.elapsed() < 20000) {
        QWidget probe;
        probe.resize(100, 50);
        probe.show();
        framing = QTest::qWaitFor([&] { return !probe.windowHandle()->frameMargins().isNull(); }, 2000);
    }
    if (!framing) return ::testing::AssertionFailure() << "openbox never framed a window";
    return ::testing::AssertionSuccess();
}

struct FrameRow {
    const char* name;
    bool withTable;
};
void PrintTo(const FrameRow& row, std::ostream* os) { *os << row.name; }

class FrameTest : public ::testing::TestWithParam<FrameRow> {};

TEST_P(FrameTest, OuterSizeIsTheDesignsOnceFramedAndTheWindowIsCentred) {
    ASSERT_TRUE(WindowManagerRunning());
    UserWorld world(WindowWorld(GetParam().withTable));
    ModalAnswerer answer([](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) box->button(QMessageBox::Ok)->click();
    });
    QMargins frame;
    QRect outer;
    QRect screen;
    QTimer closer;
    closer.setInterval(20);
    QElapsedTimer sinceShown;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<app::TfrmVokRestore*>(w);
            if (!form || !form->windowHandle() || !form->windowHandle()->isExposed()) continue;
            if (!sinceShown.isValid()) sinceShown.start();
            frame = form->windowHandle()->frameMargins();
            outer = form->windowHandle()->frameGeometry();
            screen = form->screen()->geometry();
            // Given time to settle: once framed, the fit follows within a look or two.
            if (sinceShown.elapsed() < 1500) continue;
            closer.stop();
            form->bbnCancel->click();
        }
    });
    closer.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { App().exit(99); });
    watchdog.start(20000);

    EXPECT_EQ(app::RunRestoreVok(App(), {{"Restore_Vok"}, VOK_MODULE_PATH, {"Restore_Vok"}}), 0);
    EXPECT_EQ(answer.Answered(), !GetParam().withTable);
    EXPECT_FALSE(frame.isNull());  // really framed
    EXPECT_EQ(outer.size(), QSize(411, 208));
    EXPECT_EQ(outer.topLeft(), screen.topLeft() + QPoint((screen.width() - 411) / 2, (screen.height() - 208) / 2));
}

INSTANTIATE_TEST_SUITE_P(App, FrameTest,
                         ::testing::Values(FrameRow{"TableOpens", true}, FrameRow{"TableCannotBeOpened", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vok::test
