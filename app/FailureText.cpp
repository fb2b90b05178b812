// SPDX-License-Identifier: MIT
#include "app/FailureText.h"

#include <QCoreApplication>
#include <array>

#include "dunzip/dunzip.h"
#include "restore/Printable.h"
#include "restore/RestoreProcedure.h"

namespace vok::app {

namespace {

enum class Kind { extraction, running, otherUsers };

// One failure as the user reads it. Every row leaves the data as it was: a failure after the
// data changed is told by its own message, which says what state the data is in.
struct Row {
    Kind kind;
    int status;  // the module's, for extraction failures
    const char* what;
    const char* next;
};

constexpr std::array kRows{
    Row{Kind::extraction, DUNZIP_OPEN_FAILED,
        QT_TRANSLATE_NOOP("vok::app::FailureText",
                          "The backup cannot be opened: it is not a zip archive, "
                          "or it is cut short or damaged."),
        QT_TRANSLATE_NOOP("vok::app::FailureText", "Choose another backup.")},
    Row{Kind::extraction, DUNZIP_NO_FILES,
        QT_TRANSLATE_NOOP("vok::app::FailureText", "The backup holds no files to restore."),
        QT_TRANSLATE_NOOP("vok::app::FailureText", "Choose another backup.")},
    Row{Kind::extraction, DUNZIP_ENCRYPTED,
        QT_TRANSLATE_NOOP("vok::app::FailureText",
                          "The backup is protected by a password, which this program "
                          "cannot use."),
        QT_TRANSLATE_NOOP("vok::app::FailureText", "Choose a backup made without a password.")},
    Row{Kind::extraction, DUNZIP_DAMAGED,
        QT_TRANSLATE_NOOP("vok::app::FailureText",
                          "The backup is damaged or incomplete, so its files cannot be "
                          "restored."),
        QT_TRANSLATE_NOOP("vok::app::FailureText", "Choose another backup.")},
    Row{Kind::extraction, DUNZIP_NO_SPACE,
        QT_TRANSLATE_NOOP("vok::app::FailureText", "There is not enough room on the disk for the restored files."),
        QT_TRANSLATE_NOOP("vok::app::FailureText", "Make room on the disk and try again.")},
    Row{Kind::extraction, DUNZIP_WRITE_FAILED,
        QT_TRANSLATE_NOOP("vok::app::FailureText", "The restored files could not be written to the disk."),
        QT_TRANSLATE_NOOP("vok::app::FailureText",
                          "Check that the disk is not full or read-only and that you may write to the data "
                          "folder, then try again.")},
    Row{Kind::extraction, DUNZIP_UNSUPPORTED,
        QT_TRANSLATE_NOOP("vok::app::FailureText", "The backup is packed in a way this program cannot read."),
        QT_TRANSLATE_NOOP("vok::app::FailureText", "Choose another backup, or make the backup again.")},
    Row{Kind::extraction, DUNZIP_BAD_REQUEST,
        QT_TRANSLATE_NOOP("vok::app::FailureText", "The program could not start reading the backup."),
        QT_TRANSLATE_NOOP("vok::app::FailureText", "Try again; if it fails again, install the program again.")},
    Row{Kind::running, 0, QT_TRANSLATE_NOOP("vok::app::FailureText", "Another restore of this data is running."),
        QT_TRANSLATE_NOOP("vok::app::FailureText", "Wait until it has finished and try again.")},
    Row{Kind::otherUsers, 0,
        QT_TRANSLATE_NOOP("vok::app::FailureText", "The data folder or its lock belongs to another user."),
        QT_TRANSLATE_NOOP("vok::app::FailureText",
                          "Ask that user or your administrator to move it away, then try again.")},
};

QString Translated(const char* source) { return QCoreApplication::translate("vok::app::FailureText", source); }

std::optional<FailureText> Worded(Kind kind, int status, const Exception& e) {
    for (const Row& row : kRows) {
        if (row.kind != kind || row.status != status) continue;
        const QString unchanged = QCoreApplication::translate("vok::app::FailureText", "Your data was not changed.");
        return FailureText{Translated(row.what) + u' ' + unchanged + u'\n' + Translated(row.next),
                           QString::fromStdString(Printable(ErrorBoxText(e.Message())))};
    }
    return std::nullopt;
}

}  // namespace

std::optional<FailureText> PlainFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EExtractionFailed& e) {
        return Worded(Kind::extraction, e.status, e);
    } catch (const ERestoreRunning& e) {
        return Worded(Kind::running, 0, e);
    } catch (const EOtherUsers& e) {
        return Worded(Kind::otherUsers, 0, e);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vok::app
