#include "app/RestoreVok_F.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/Application.h"
#include "app/BitBtn.h"
#include "app/DBEdit.h"
#include "app/Dialogs.h"
#include "app/RestoreProgress.h"
#include "restore/RestoreProcedure.h"
#include "restore/Startup.h"

// Resources in a static library are not registered unless asked for by name.
static void InitRestoreVokResources() { Q_INIT_RESOURCE(restore_vok); }

namespace vok::app {

namespace {

QString ApplicationTitle() {
    TApplication* app = TApplication::Instance();
    return app ? app->Title() : QCoreApplication::applicationName();
}

QIcon Picture(const char* normal, const char* disabled = nullptr) {
    QIcon icon(QString::fromLatin1(normal));
    if (disabled) icon.addFile(QString::fromLatin1(disabled), QSize(), QIcon::Disabled);
    return icon;
}

}  // namespace

AliasParams TSessionAliases::GetAliasParams(const std::string& alias) const {
    if (!registry_) registry_ = OpenAliases();
    return registry_->GetAliasParams(alias);
}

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

TfrmVokRestore::TfrmVokRestore(std::vector<std::string> args, const std::string& modulePath, QWidget* parent)
    : QWidget(parent), args_(std::move(args)) {
    InitRestoreVokResources();
    setObjectName(QStringLiteral("frmVokRestore"));
    try {
        uzfRestore_ = std::make_unique<TUnzipFile>(modulePath);
    } catch (const Exception& e) {
        throw EUnzipLoad(e.Message());
    }
    tblLocalPrefs_ = std::make_unique<TTable>(aliases_, fileSystem_, "LOCALDATA", "LocalPrefs.DB");
    tblLocalPrefsZipFile_ = std::make_unique<TStringField>(*tblLocalPrefs_);
    dsLocalPrefs_ = std::make_unique<TDataSource>(*tblLocalPrefs_);
    dsLocalPrefs_->AutoEdit = true;

    if (const QScreen* screen = QGuiApplication::primaryScreen()) scale_ = screen->logicalDotsPerInchY() / 96.0;
    BuildControls();
    Guarded([this] { FormCreate(); });
}

TfrmVokRestore::~TfrmVokRestore() {
    // The box must let go of the data source before the members go; the controls are
    // destroyed after them.
    dbeZipFile->SetDataSource(nullptr);
}

int TfrmVokRestore::Scaled(int designPixels) const { return static_cast<int>(std::lround(designPixels * scale_)); }

void TfrmVokRestore::BuildControls() {
    setWindowTitle(QStringLiteral("Restore Vok Data"));
    setWindowIcon(Picture(":/restore_vok/restore_vok.xpm"));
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

    lblRestoreFrom = new QLabel(QStringLiteral("Restore from this archive:"), client_);
    place(lblRestoreFrom, "lblRestoreFrom", 17, 36, 147, 13);
    // Sized to its text, so another font never cuts it.
    lblRestoreFrom->resize(lblRestoreFrom->sizeHint().expandedTo(lblRestoreFrom->size()));

    bbnBrowse = new TBitBtn(QStringLiteral("&Browse . . ."), client_);
    place(bbnBrowse, "bbnBrowse", 269, 8, 109, 33);
    bbnBrowse->setIcon(Picture(":/restore_vok/hand.xpm", ":/restore_vok/hand_disabled.xpm"));

    dbeZipFile = new TDBEdit(client_);
    place(dbeZipFile, "dbeZipFile", 13, 51, 365, 21);

    chkbxSaveData = new QCheckBox(QStringLiteral("Save Current Data"), client_);
    place(chkbxSaveData, "chkbxSaveData", 24, 85, 137, 17);
    chkbxSaveData->setChecked(true);

    bbnRestoreNow = new TBitBtn(QStringLiteral("Restore &Now"), client_);
    place(bbnRestoreNow, "bbnRestoreNow", 87, 114, 108, 32);
    bbnRestoreNow->setIcon(Picture(":/restore_vok/check.xpm"));
    bbnRestoreNow->setDefault(true);

    bbnCancel = new TBitBtn(QStringLiteral("&Cancel"), client_);
    place(bbnCancel, "bbnCancel", 207, 114, 108, 32);
    bbnCancel->setIcon(Picture(":/restore_vok/cross.xpm"));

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
    odlgBrowseForBackup->Title = QStringLiteral("Choose Zip archive");
    odlgBrowseForBackup->Filter = QStringLiteral("Zip Files (*.ZIP)");

    dbeZipFile->SetDataSource(dsLocalPrefs_.get());

    connect(bbnBrowse, &QPushButton::clicked, this, [this] { Guarded([this] { bbnBrowseClick(); }); });
    connect(bbnRestoreNow, &QPushButton::clicked, this, [this] { Guarded([this] { bbnRestoreNowClick(); }); });
    connect(bbnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { bbnCancelClick(); }); });
    // The default look goes where Enter goes: to a focused button, else to Restore Now.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || now->window() != this) return;
        auto* focused = qobject_cast<TBitBtn*>(now);
        for (TBitBtn* b : {bbnBrowse, bbnRestoreNow, bbnCancel}) b->setDefault(b == (focused ? focused : bbnRestoreNow));
    });

    resize(Scaled(DesignWidth), Scaled(DesignHeight));
}

void TfrmVokRestore::PlaceOnScreen() {
    const QSize outer(Scaled(DesignWidth), Scaled(DesignHeight));
    // Zero until a window manager has framed the window.
    const QSize frame = frameGeometry().size() - geometry().size();
    resize(outer - frame);
    placedSize_ = size();
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect area = s->geometry();
    move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
         area.y() + std::max(0, (area.height() - outer.height()) / 2));
}

void TfrmVokRestore::FormCreate() {
    if (HasNoSaveSwitch(args_)) chkbxSaveData->setChecked(false);
}

void TfrmVokRestore::FormShow() {
    // A restore that was stopped part way is finished before the user sees the data.
    ShowWarnings(FinishStoppedRestore(aliases_, fileSystem_));
    tblLocalPrefs().Open();
}

void TfrmVokRestore::bbnBrowseClick() {
    if (!odlgBrowseForBackup->Execute(this)) return;
    tblLocalPrefs().Edit();
    tblLocalPrefsZipFile().SetAsString(QFile::encodeName(odlgBrowseForBackup->FileName).toStdString());
}

void TfrmVokRestore::bbnRestoreNowClick() {
    std::vector<std::string> warnings;
    {
        RestoreProgress progress(this, uzfRestore());
        const RestoreContext context{tblLocalPrefs(), aliases_,    fileSystem_,    clock_,
                                     uzfRestore(),    &cursor_, NativePathStyle};
        warnings = RestoreNow(context, chkbxSaveData->isChecked()).warnings;
    }
    ShowWarnings(warnings);
}

void TfrmVokRestore::ShowWarnings(const std::vector<std::string>& warnings) {
    if (warnings.empty()) return;
    QStringList lines;
    for (const std::string& w : warnings) lines << QString::fromStdString(w);
    TApplication* app = TApplication::Instance();
    QtDialogs real;
    (app ? app->Dialogs() : real).MessageBox(this, BoxIcon::Warning, ApplicationTitle(), lines.join(u'\n'));
}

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
    if (!placed_) {
        placed_ = true;
        PlaceOnScreen();
        bbnCancel->setFocus();  // the first control in tab order
    }
    Guarded([this] { FormShow(); });
}

bool TfrmVokRestore::event(QEvent* e) {
    // A window manager's frame is known once the window is up; the outer size is the
    // design's, so the client area gives way to the frame, unless the user already resized.
    if (e->type() == QEvent::WindowActivate && !frameFitted_) {
        frameFitted_ = true;
        if (frameGeometry().size() != geometry().size() && size() == placedSize_ && windowState() == Qt::WindowNoState)
            PlaceOnScreen();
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
    // Only keys that the focused control did not take arrive here.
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
