// SPDX-License-Identifier: MIT
// The "Restoring . . ." box's Cancel: it stops a real run while the data is untouched, and
// does nothing once the data is being replaced.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "FormFixture.h"
#include "app/RestoreProgress.h"
#include "fixtures/ZipBuilder.h"

namespace vok::test {
namespace {

namespace fs = std::filesystem;

// Acts on the box each time its main line is painted, as a user reads it and presses.
class OnPaint : public QObject {
public:
    explicit OnPaint(std::function<void(app::TRestoringDialog&, const QString&)> act) : act_(std::move(act)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Paint) return false;
        auto* label = qobject_cast<QLabel*>(o);
        auto* box = label ? qobject_cast<app::TRestoringDialog*>(label->parent()) : nullptr;
        if (box && label->text().startsWith(box->windowTitle() + u'\n')) act_(*box, label->text());
        return false;
    }

private:
    std::function<void(app::TRestoringDialog&, const QString&)> act_;
};

void Sleep() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

enum class Moment { Extracting, Flushing, Replacing };

struct CancelRow {
    const char* name;
    Moment moment;
    bool save;
};
void PrintTo(const CancelRow& row, std::ostream* os) { *os << row.name; }

class CancelTest : public FormTest, public ::testing::WithParamInterface<CancelRow> {
protected:
    fs::path WriteArchive() {
        fs::path archive = zips / "Big.zip";
        ZipBuilder builder;
        for (int i = 0; i < 40; ++i)
            builder.Add("m" + std::to_string(i) + ".bin", std::string(300000, char('a' + i % 26)), false);
        builder.Write(archive);
        return archive;
    }
    void Restore(const fs::path& archive) {
        form->tblLocalPrefs().Edit();
        form->tblLocalPrefsZipFile().SetAsString(archive.string());
        form->chkbxSaveData->setChecked(GetParam().save);
        form->bbnRestoreNow->click();
    }
    // What lies beside the data folder but the lock file, which every run leaves for the next.
    std::vector<fs::path> Beside() const {
        std::vector<fs::path> names;
        for (const auto& e : fs::directory_iterator(world->data().parent_path()))
            if (e.path() != world->lock()) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool BoxVisible() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<app::TRestoringDialog*>(w) && w->isVisible()) return true;
        return false;
    }
    TempDir zips;
};

TEST_P(CancelTest, CancelBeforeTheSwapLeavesTheDataAsItWas) {
    const CancelRow& row = GetParam();
    MakeShown();
    WriteFile(world->data() / "old.dat", "old data");
    const fs::path archive = WriteArchive();
    const auto before = Snapshot(world->data());
    const auto beside = Beside();

    // The flush is held so that it is seen; the extraction is long enough as it is.
    const std::string extracted = (world->staging() / "files").string();
    files.failWith = [&](const std::string& call, const std::string& path) {
        if (row.moment == Moment::Flushing && call == "sync" && path == extracted) Sleep();
        return 0;
    };
    bool pressed = false;
    OnPaint press([&](app::TRestoringDialog& box, const QString& line) {
        const bool now = row.moment == Moment::Extracting ? line.contains(" files, ")
                                                          : line.endsWith("Writing the restored files to disk");
        if (pressed || !now || !box.CancelButton()->isEnabled()) return;
        pressed = true;
        box.CancelButton()->click();
    });
    qApp->installEventFilter(&press);
    Restore(archive);
    qApp->removeEventFilter(&press);
    files.failWith = nullptr;

    ASSERT_TRUE(pressed);
    EXPECT_EQ(Snapshot(world->data()), before);
    EXPECT_FALSE(fs::exists(world->staging()));
    EXPECT_EQ(Beside(), beside) << "no saved copy, no staging folder";
    // Stopped on request with nothing changed: no box to close.
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
    EXPECT_FALSE(BoxVisible());

    // The window takes the next press: the same restore, let run, replaces the data.
    form->bbnRestoreNow->click();
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(ReadFile(world->data() / "m39.bin"), std::string(300000, 'n'));
    EXPECT_FALSE(fs::exists(world->data() / "old.dat"));
}

TEST_P(CancelTest, CancelEscAndCloseDoNothingOnceTheSwapBegan) {
    MakeShown();
    WriteFile(world->data() / "old.dat", "old data");
    const fs::path archive = WriteArchive();

    // Held at the first change of the data folder: its move aside, or its first file moved out.
    const std::string data = world->data().string();
    files.failWith = [&](const std::string& call, const std::string& path) {
        if ((call == "rename" || call == "rename-replace") && (path == data || path.rfind(data + "/", 0) == 0)) Sleep();
        return 0;
    };
    int pressed = 0;
    QString note;
    std::set<int> widths;
    OnPaint press([&](app::TRestoringDialog& box, const QString&) {
        widths.insert(box.width());
        if (box.CancelButton()->isEnabled()) return;
        ++pressed;
        note = box.NoteLabel()->text();
        box.CancelButton()->click();
        QTest::keyClick(&box, Qt::Key_Escape);
        box.close();
    });
    qApp->installEventFilter(&press);
    Restore(archive);
    qApp->removeEventFilter(&press);
    files.failWith = nullptr;

    ASSERT_GT(pressed, 0);
    EXPECT_EQ(note, "Replacing the data; this cannot be stopped");
    EXPECT_EQ(widths.size(), 1u) << "the box keeps its width through every phase";
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
    EXPECT_FALSE(BoxVisible());
    form->WaitForDeletion();
    EXPECT_EQ(ReadFile(world->data() / "m39.bin"), std::string(300000, 'n'));
    EXPECT_FALSE(fs::exists(world->data() / "old.dat"));
    EXPECT_FALSE(fs::exists(world->staging()));
}

INSTANTIATE_TEST_SUITE_P(App, CancelTest,
                         ::testing::Values(CancelRow{"ExtractingSaving", Moment::Extracting, true},
                                           CancelRow{"ExtractingReplacing", Moment::Extracting, false},
                                           CancelRow{"FlushingSaving", Moment::Flushing, true},
                                           CancelRow{"FlushingReplacing", Moment::Flushing, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PaceRow {
    const char* name;
    std::uint64_t done, total;
    double seconds;
    const char* text;
};
void PrintTo(const PaceRow& row, std::ostream* os) { *os << row.name; }

class PaceTest : public ::testing::TestWithParam<PaceRow> {};

TEST_P(PaceTest, RateAndTimeLeft) {
    const PaceRow& row = GetParam();
    EXPECT_EQ(app::RestoreProgress::Pace(row.done, row.total, row.seconds).toStdString(), row.text);
}

INSTANTIATE_TEST_SUITE_P(App, PaceTest,
                         ::testing::Values(PaceRow{"TooEarly", 5'000'000, 50'000'000, 0.2, ""},
                                           PaceRow{"NothingYet", 0, 50'000'000, 3.0, ""},
                                           PaceRow{"Seconds", 10'000'000, 50'000'000, 2.0, "5.0 MB/s, about 8 s left"},
                                           PaceRow{"MinutesRoundedUp", 10'000'000, 1'000'000'000, 1.0,
                                                   "10.0 MB/s, about 2 min left"},
                                           PaceRow{"Done", 50'000'000, 50'000'000, 4.0, "12.5 MB/s"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vok::test
