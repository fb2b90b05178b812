// SPDX-License-Identifier: MIT
// The error box of a restore that failed in the extraction or later: plain words, that the
// data was not changed, what to do next, and the system's message behind "Show Details".

#include <QCheckBox>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "FormFixture.h"
#include "fixtures/HostileArchives.h"
#include "fixtures/RawZip.h"

namespace vok::test {
namespace {

namespace fs = std::filesystem;

const HostileRow& Hostile(const std::string& label) {
    for (const HostileRow& row : HostileRows())
        if (row.label == label) return row;
    throw std::runtime_error("no hostile row " + label);
}

// Holds the data folder's lock as another restore would.
class HeldLock {
public:
    explicit HeldLock(const fs::path& lock) : fd_(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    ~HeldLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool Held() const { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

private:
    int fd_;
};

struct BoxRow {
    const char* name;
    std::function<void(const Places&)> make;
    const char* detail;  // part of the system's own message
    const char* text;
    bool lockHeld = false;
};
void PrintTo(const BoxRow& row, std::ostream* os) { *os << row.name; }

const char* const kChooseAnother = " Your data was not changed.\nChoose another backup.";

std::vector<BoxRow> BoxRows() {
    const auto hostile = [](const char* label) { return Hostile(label).make; };
    const auto plainZip = [](const Places& p) { WriteRawZip(p.archive, {{"a.txt", "restored"}}); };
    return {
        {"NotAZip", hostile("NotAZipAtAll"), "it is not a zip archive, or its end is missing",
         "The backup cannot be opened: it is not a zip archive, or it is cut short or damaged. Your data was not "
         "changed.\nChoose another backup."},
        {"Truncated", hostile("TruncatedArchive"), "its end is missing",
         "The backup cannot be opened: it is not a zip archive, or it is cut short or damaged. Your data was not "
         "changed.\nChoose another backup."},
        {"NoFiles", hostile("EmptyArchive"), "it holds no files", "The backup holds no files to restore.  "},
        {"CrcError", hostile("CrcMismatchInTheLastMember"), "the member last.txt is damaged (CRC error)",
         "The backup is damaged or incomplete, so its files cannot be restored.  "},
        {"MemberCutShort", hostile("RealSizeBelowTheStatedSize"), "is damaged (it holds 5 of its stated 5000 bytes)",
         "The backup is damaged or incomplete, so its files cannot be restored.  "},
        {"NoRoom", hostile("AMemberClaimingATerabyte"), "it needs 1048577 MB but only",
         "There is not enough room on the disk for the restored files. Your data was not changed.\nMake room on the "
         "disk and try again."},
        {"MethodNotSupported",
         [](const Places& p) {
             RawMember m{"odd.bin", "packed oddly"};
             m.method = 97;  // WavPack, which no reader here reads
             WriteRawZip(p.archive, {m});
         },
         "the member odd.bin uses ",
         "The backup is packed in a way this program cannot read. Your data was not changed.\nChoose "
         "another backup, or make the backup again."},
        {"AnotherRestoreRunning", plainZip, "is running; try again when it has finished",
         "Another restore of this data is running. Your data was not changed.\nWait until it has finished and try "
         "again.",
         true},
    };
}

class FailureBoxTest : public FormTest, public ::testing::WithParamInterface<BoxRow> {};

TEST_P(FailureBoxTest, SaysWhatHappenedThatNothingChangedAndWhatToDo) {
    const BoxRow& row = GetParam();
    MakeShown();
    WriteFile(world->data() / "old.dat", "old data");
    const fs::path archive = world->archive();
    fs::create_directories(archive.parent_path());
    row.make({archive, world->root() / "outside"});
    std::optional<HeldLock> lock;
    if (row.lockHeld) {
        ASSERT_TRUE(lock.emplace(world->lock()).Held());
    }
    const auto before = Snapshot(world->data());

    form->tblLocalPrefs().Edit();
    form->tblLocalPrefsZipFile().SetAsString(archive.string());
    form->bbnRestoreNow->click();

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const auto& box = dialogs.boxes[0];
    // A row's "  " stands for the usual close: unchanged, choose another.
    QString expected = QString::fromUtf8(row.text);
    if (expected.endsWith(QStringLiteral("  "))) expected = expected.chopped(2) + QString::fromUtf8(kChooseAnother);
    EXPECT_EQ(box.icon, app::BoxIcon::Critical);
    EXPECT_EQ(box.text.toStdString(), expected.toStdString());
    EXPECT_TRUE(box.details.contains(QString::fromUtf8(row.detail))) << box.details.toStdString();
    EXPECT_EQ(Snapshot(world->data()), before);
    EXPECT_FALSE(fs::exists(world->staging()));
}

INSTANTIATE_TEST_SUITE_P(App, FailureBoxTest, ::testing::ValuesIn(BoxRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The restore's own checks keep their message as the whole text, with nothing behind it.
TEST_F(FormTest, AFailedCheckKeepsItsOwnMessage) {
    MakeShown();
    const fs::path missing = world->root() / "no such.zip";
    form->tblLocalPrefs().Edit();
    form->tblLocalPrefsZipFile().SetAsString(missing.string());
    form->bbnRestoreNow->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(), "File " + missing.string() + " not found.");
    EXPECT_TRUE(dialogs.boxes[0].details.isEmpty());
}

}  // namespace
}  // namespace vok::test
