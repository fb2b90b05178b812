// SPDX-License-Identifier: MIT
#include "app/RestoreVok_F.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/Application.h"
#include "app/ArchivePassword.h"
#include "app/BitBtn.h"
#include "app/DBEdit.h"
#include "app/Dialogs.h"
#include "app/RestoreProgress.h"
#include "app/RestoreVokMain.h"
#include "restore/Printable.h"
#include "restore/Startup.h"

// Resources in a static library are not registered unless asked for by name.
static void InitRestoreVokResources() { Q_INIT_RESOURCE(restore_vok); }

namespace vok::app {

namespace {

QString ApplicationTitle() {
    TApplication* app = TApplication::Instance();
    return app ? app->Title() : QCoreApplication::applicationName();
}

// Pixel art drawn at 16 x 16, and drawn again at 2x and 3x (NAME@2x.png beside NAME.xpm) so
// a scaled screen gets sharp lines; at 4x the 2x picture's pixels are doubled, still sharp
// where Qt would smooth it into a blur.
QIcon Picture(const char* normal, const char* disabled = nullptr) {
    QIcon icon;
    const auto add = [&icon](const char* file, QIcon::Mode mode) {
        const QString art = QString::fromLatin1(file);
        const QString drawn = art.left(art.lastIndexOf(u'.')) + QStringLiteral("@%1x.png");
        icon.addPixmap(QPixmap(art), mode);
        for (int factor : {2, 3}) icon.addPixmap(QPixmap(drawn.arg(factor)), mode);
        const QPixmap twice(drawn.arg(2));
        icon.addPixmap(twice.scaled(twice.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation), mode);
    };
    add(normal, QIcon::Normal);
    if (disabled) add(disabled, QIcon::Disabled);
    return icon;
}

// The icon the package installs, from the desktop's theme; the same files built in where
// the program runs uninstalled.
QIcon ProgramIcon() {
    QIcon packaged;
    for (int size : {16, 32, 48, 64, 128, 256})
        packaged.addFile(QStringLiteral(":/restore_vok/restore-vok-%1.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QStringLiteral("restore-vok"), packaged);
}

// A plain QWidget reads to a screen reader as a "filler"; this one is the program's window.
QAccessibleInterface* WindowAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("vok::app::TfrmVokRestore") || !object || !object->isWidgetType()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

}  // namespace

void TScreenCursor::SetHourglass() {
    if (set_) return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    set_ = true;
}

void TScreenCursor::SetDefault() noexcept {
    if (!set_) return;
    QGuiApplication::restoreOverrideCursor();
    set_ = false;
}

TfrmVokRestore::TfrmVokRestore(std::vector<std::string> args, const std::string& modulePath, QWidget* parent,
                               IFileSystem* files)
    : QWidget(parent), args_(std::move(args)) {
    InitRestoreVokResources();
    static std::once_flag accessible;
    std::call_once(accessible, [] { QAccessible::installFactory(WindowAccessible); });
    setObjectName(QStringLiteral("frmVokRestore"));
    try {
        session_ = std::make_unique<RestoreSession>(files ? *files : ownFiles_, clock_, modulePath);
    } catch (const Exception& e) {
        throw EUnzipLoad(e.Message());
    }
    tblLocalPrefsZipFile_ = std::make_unique<TStringField>(tblLocalPrefs());
    dsLocalPrefs_ = std::make_unique<TDataSource>(tblLocalPrefs());
    dsLocalPrefs_->AutoEdit = true;

    if (const QScreen* screen = QGuiApplication::primaryScreen()) scale_ = screen->logicalDotsPerInchY() / 96.0;
    BuildControls();
    Guarded([this] { FormCreate(); });
}

TfrmVokRestore::~TfrmVokRestore() {
    session_->WaitForDeletion();
    // The box must let go of the data source before the members go; the controls are
    // destroyed after them.
    dbeZipFile->SetDataSource(nullptr);
}

int TfrmVokRestore::Scaled(int designPixels) const { return static_cast<int>(std::lround(designPixels * scale_)); }

void TfrmVokRestore::BuildControls() {
    setWindowTitle(tr("Restore Vok Data"));
    setWindowIcon(ProgramIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);

    // Asked for by name; fontconfig answers with the desktop's sans font where it is missing.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(Scaled(11));
    setFont(font);
    QFont bold = font;
    bold.setBold(true);

    // The controls sit at fixed places on a client panel; the scroll area shows scroll bars
    // when the window is smaller than they need.
    scroller_ = new QScrollArea(this);
    scroller_->setObjectName(QStringLiteral("scbClient"));
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setFocusPolicy(Qt::NoFocus);
    scroller_->setWidgetResizable(true);
    client_ = new QWidget;
    client_->setObjectName(QStringLiteral("pnlClient"));
    client_->setBackgroundRole(QPalette::Button);
    client_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroller_);

    const auto place = [this, &bold](QWidget* w, const char* name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setFont(bold);
        w->setGeometry(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
    };
    const QSize glyph(Scaled(16), Scaled(16));

    lblRestoreFrom = new QLabel(tr("Restore from this archive:"), client_);
    lblRestoreFrom->setTextFormat(Qt::PlainText);  // a translation is text, never markup
    place(lblRestoreFrom, "lblRestoreFrom", 17, 36, 147, 13);
    // Sized to its text, so another font never cuts it.
    lblRestoreFrom->resize(lblRestoreFrom->sizeHint().expandedTo(lblRestoreFrom->size()));

    bbnBrowse = new TBitBtn(tr("&Browse . . ."), client_);
    place(bbnBrowse, "bbnBrowse", 269, 8, 109, 33);
    bbnBrowse->setIcon(Picture(":/restore_vok/hand.xpm", ":/restore_vok/hand_disabled.xpm"));

    dbeZipFile = new TDBEdit(client_);
    place(dbeZipFile, "dbeZipFile", 13, 51, 365, 21);
    // The label names the box for a screen reader; having no access key of its own, it
    // moves no focus.
    lblRestoreFrom->setBuddy(dbeZipFile);

    chkbxSaveData = new QCheckBox(tr("Save Current Data"), client_);
    place(chkbxSaveData, "chkbxSaveData", 24, 85, 137, 17);
    chkbxSaveData->setChecked(true);

    bbnRestoreNow = new TBitBtn(tr("Restore &Now"), client_);
    place(bbnRestoreNow, "bbnRestoreNow", 87, 114, 108, 32);
    bbnRestoreNow->setIcon(Picture(":/restore_vok/check.xpm"));
    bbnRestoreNow->setDefault(true);

    bbnCancel = new TBitBtn(tr("&Cancel"), client_);
    place(bbnCancel, "bbnCancel", 207, 114, 108, 32);
    bbnCancel->setIcon(Picture(":/restore_vok/cross.xpm"));

    lblStatus = new QLabel(client_);
    lblStatus->setTextFormat(Qt::PlainText);  // it may come to show a path
    place(lblStatus, "lblStatus", 13, 158, 365, 16);
    lblStatus->setFont(font);

    // Enter on a focused button presses that button, as in any dialog.
    for (TBitBtn* b : {bbnBrowse, bbnRestoreNow, bbnCancel}) {
        b->setIconSize(glyph);
        b->setAutoDefault(true);
    }

    QWidget::setTabOrder(bbnCancel, bbnRestoreNow);
    QWidget::setTabOrder(bbnRestoreNow, bbnBrowse);
    QWidget::setTabOrder(bbnBrowse, chkbxSaveData);
    QWidget::setTabOrder(chkbxSaveData, dbeZipFile);

    QRect extent;
    for (const QWidget* w : client_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        extent = extent.united(w->geometry());
    client_->setMinimumSize(extent.right() + 1, extent.bottom() + 1);
    scroller_->setWidget(client_);

    odlgBrowseForBackup = new TOpenDialog(this);
    odlgBrowseForBackup->setObjectName(QStringLiteral("odlgBrowseForBackup"));
    odlgBrowseForBackup->Title = tr("Choose Zip archive");
    odlgBrowseForBackup->Filter = tr("Zip Files (*.ZIP)");

    dbeZipFile->SetDataSource(dsLocalPrefs_.get());

    const auto unlessRunning = [this](void (TfrmVokRestore::*handler)()) {
        return [this, handler] {
            if (!running_) Guarded([this, handler] { (this->*handler)(); });
        };
    };
    connect(bbnBrowse, &QPushButton::clicked, this, unlessRunning(&TfrmVokRestore::bbnBrowseClick));
    connect(bbnRestoreNow, &QPushButton::clicked, this, unlessRunning(&TfrmVokRestore::bbnRestoreNowClick));
    connect(bbnCancel, &QPushButton::clicked, this, unlessRunning(&TfrmVokRestore::bbnCancelClick));
    // The default look goes where Enter goes: to a focused button, else to Restore Now.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || now->window() != this) return;
        auto* focused = qobject_cast<TBitBtn*>(now);
        for (TBitBtn* b : {bbnBrowse, bbnRestoreNow, bbnCancel})
            b->setDefault(b == (focused ? focused : bbnRestoreNow));
    });

    resize(Scaled(DesignWidth), Scaled(DesignHeight));

    // No event tells when a window manager has framed the window (after a box shown first,
    // the window can be active long before): look for the frame a while after the first show.
    frameWatch_.setInterval(50);
    connect(&frameWatch_, &QTimer::timeout, this, [this] { FitToFrame(); });
}

void TfrmVokRestore::PlaceOnScreen() {
    const QSize outer(Scaled(DesignWidth), Scaled(DesignHeight));
    const QMargins frame = Frame();
    resize(outer.shrunkBy(frame));
    placedSize_ = size();
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect area = s->geometry();
    const QPoint topLeft(area.x() + std::max(0, (area.width() - outer.width()) / 2),
                         area.y() + std::max(0, (area.height() - outer.height()) / 2));
    // move() would place the client area by QWidget's stale idea of the frame.
    const QRect client(topLeft + QPoint(frame.left(), frame.top()), size());
    if (QWindow* w = windowHandle())
        w->setGeometry(client);
    else
        move(topLeft);
}

QMargins TfrmVokRestore::Frame() const {
    // Asked of the window each time: QWidget keeps the first answer, which may have come
    // before the window manager had framed the window.
    const QWindow* w = windowHandle();
    return w ? w->frameMargins() : QMargins();
}

void TfrmVokRestore::FitToFrame() {
    constexpr int kLooks = 100;  // five seconds on screen; a box shown first can stay up longer
    const bool framed = !Frame().isNull();
    if (!framed && windowHandle() && windowHandle()->isExposed()) ++frameLooks_;
    if (!framed && frameLooks_ < kLooks) return;
    frameWatch_.stop();
    // The outer size is the design's, so the client area gives way to the frame, unless the
    // user already resized.
    if (framed && size() == placedSize_ && windowState() == Qt::WindowNoState) PlaceOnScreen();
}

void TfrmVokRestore::FormCreate() {
    if (HasNoSaveSwitch(args_)) chkbxSaveData->setChecked(false);
}

void TfrmVokRestore::FormShow() {
    // A restore that was stopped part way is finished before the user sees the data.
    RestoreSession::StoppedRun stopped = session_->FinishStoppedRun();
    stopped.finished.insert(stopped.finished.end(), stopped.problems.begin(), stopped.problems.end());
    ShowWarnings(stopped.finished);
    tblLocalPrefs().Open();
}

void TfrmVokRestore::bbnBrowseClick() {
    if (!odlgBrowseForBackup->Execute(this)) return;
    RememberChosen(odlgBrowseForBackup->FileName.toStdString());
}

void TfrmVokRestore::RememberChosen(const std::string& chosen) {
    const std::string refused = ArchivePathRefusal(chosen, "it was not chosen");
    if (!refused.empty()) throw Exception(refused);
    tblLocalPrefs().Edit();
    tblLocalPrefsZipFile().SetAsString(chosen);
}

namespace {

// Holds the running flag for one run, failed or not. What arrived meanwhile (a click queued
// during the run, a held key's repeats) is handled before the flag drops, so it is dropped.
class RunningFlag {
public:
    explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningFlag() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        flag_ = false;
    }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace

bool TfrmVokRestore::UnlockArchive(Secret& password) {
    TApplication* app = TApplication::Instance();
    QtDialogs real;
    // The box's text, which the restore posts before it reads the archive.
    return app::UnlockArchive(this, app ? app->Dialogs() : real, uzfRestore(), dbeZipFile->text().toStdString(),
                              password);
}

void TfrmVokRestore::bbnRestoreNowClick() {
    if (running_) return;
    std::vector<std::string> warnings;
    QStringList summary;
    try {
        const RunningFlag running(running_);
        Secret password;
        if (!UnlockArchive(password)) return;
        RestoreProgress progress(this, uzfRestore().lpszExtProgTitle);
        RestoreRun run;
        run.password = std::move(password);
        run.saveCurrentData = chkbxSaveData->isChecked();
        run.progress = [&progress](const PhaseProgress& p) { progress.Report(p); };
        run.cursor = &cursor_;
        run.stopRequested = [&progress] { return TerminationRequested() || progress.StopRequested(); };
        run.placed = [this, &summary](const RestoreOutcome& outcome) { summary = RestoredSummary(outcome); };
        // The restored files are in place and the window is free again; the old files go
        // meanwhile, counted on the status line, and what could not be deleted is told once
        // they are gone.
        const auto status = [this](const QString& text) {
            QMetaObject::invokeMethod(
                lblStatus, [label = lblStatus, text] { label->setText(text); }, Qt::QueuedConnection);
        };
        run.deleteInBackground = true;
        run.deletionProgress = [status, throttle = ProgressThrottle()](const PhaseProgress& p) mutable {
            if (throttle.Due(p)) status(RestoreProgress::Text(p));
        };
        run.deleted = [this, status](std::vector<std::string> left) {
            status({});
            QMetaObject::invokeMethod(
                this, [this, left = std::move(left)] { ShowDeletionWarnings(left); }, Qt::QueuedConnection);
        };
        warnings = session_->Run(std::move(run)).warnings;
    } catch (const EStopped&) {
        // Nothing was changed and the program is ending: no box to wait for.
        if (TerminationRequested()) QCoreApplication::exit(kTerminatedExitCode);
        // Stopped with Cancel: the user asked for it and the data is as it was, so no box to close.
        return;
    } catch (const EDataChanged& e) {
        // Not the error box, which tells of a run that changed nothing.
        warnings = e.warnings;
        warnings.insert(warnings.begin(), e.Message());
    }
    // A SIGTERM during the swap let the run finish; the program ends without a box to wait for.
    if (TerminationRequested()) {
        QCoreApplication::exit(kTerminatedExitCode);
        return;
    }
    warnings.insert(warnings.begin(), lateWarnings_.begin(), lateWarnings_.end());
    lateWarnings_.clear();
    ShowWarnings(warnings, summary);
}

QStringList TfrmVokRestore::RestoredSummary(const RestoreOutcome& outcome) const {
    const QString folder = QString::fromStdString(Printable(outcome.dataFolder));
    QStringList lines;
    lines << (outcome.files == 1 ? tr("The backup was restored: 1 file in %1.").arg(folder)
                                 : tr("The backup was restored: %1 files in %2.").arg(outcome.files).arg(folder));
    if (!outcome.savedTo.empty())
        lines << tr("Your previous data is in %1.").arg(QString::fromStdString(Printable(outcome.savedTo)));
    else if (outcome.oldFiles)
        lines << tr("Save Current Data was off: your previous files are being deleted.");
    return lines;
}

void TfrmVokRestore::ShowDeletionWarnings(const std::vector<std::string>& warnings) {
    // Not in the middle of another run's progress box: they come with that run's.
    if (running_) {
        lateWarnings_.insert(lateWarnings_.end(), warnings.begin(), warnings.end());
        return;
    }
    ShowWarnings(warnings);
}

void TfrmVokRestore::ShowWarnings(const std::vector<std::string>& warnings, const QStringList& summary) {
    if (warnings.empty()) return;
    QStringList lines = summary;
    // One sentence a line, as the command line prints them.
    for (const std::string& w : warnings) lines << QString::fromStdString(Printable(ErrorBoxText(w)));
    TApplication* app = TApplication::Instance();
    QtDialogs real;
    (app ? app->Dialogs() : real).MessageBox(this, BoxIcon::Warning, ApplicationTitle(), lines.join(u'\n'));
}

// Taken as Browse takes a choice: what Browse refuses, Open With refuses in its words.
void TfrmVokRestore::OpenArchiveFromCommandLine() { RememberChosen(ArchiveToOpen); }

void TfrmVokRestore::bbnCancelClick() { close(); }

void TfrmVokRestore::FormClose() {
    try {
        tblLocalPrefs().PostIfEditing();
    } catch (...) {
        tblLocalPrefs().Close();  // the change that failed to post goes with it
        throw;
    }
    tblLocalPrefs().Close();
}

void TfrmVokRestore::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (e->spontaneous()) return;  // coming back from the task bar is not a new show
    const bool first = !placed_;
    if (first) {
        placed_ = true;
        PlaceOnScreen();
        if (Frame().isNull()) frameWatch_.start();
        bbnCancel->setFocus();  // the first control in tab order
    }
    Guarded([this] { FormShow(); });
    if (first && !ArchiveToOpen.empty()) Guarded([this] { OpenArchiveFromCommandLine(); });
}

bool TfrmVokRestore::event(QEvent* e) {
    // A held key repeats: taken here, the repeats of an access key reach keyPressEvent as
    // plain keys, which press nothing.
    if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(e)->isAutoRepeat()) {
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

void TfrmVokRestore::closeEvent(QCloseEvent* e) {
    if (Guarded([this] { FormClose(); }))
        e->accept();
    else
        e->ignore();
}

void TfrmVokRestore::keyPressEvent(QKeyEvent* e) {
    // Only keys that the focused control did not take arrive here. One press of a key is one
    // press of a button, however long the key is held.
    if (e->isAutoRepeat()) {
        QWidget::keyPressEvent(e);
        return;
    }
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
        bbnRestoreNow->click();
        return;
    }
    if (e->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        bbnCancel->click();
        return;
    }
    // Outside the archive box a plain letter is an access key, as in any dialog.
    if ((mods == Qt::NoModifier || mods == Qt::ShiftModifier) && focusWidget() != dbeZipFile && !e->text().isEmpty()) {
        const QChar letter = e->text().front().toUpper();
        for (TBitBtn* b : {bbnBrowse, bbnRestoreNow, bbnCancel}) {
            if (b->isEnabled() && b->AccessKey() == letter) {
                b->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(e);
}

}  // namespace vok::app
