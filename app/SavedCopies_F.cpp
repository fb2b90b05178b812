// SPDX-License-Identifier: MIT
#include "app/SavedCopies_F.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>
#include <optional>

#include "app/Application.h"
#include "restore/RestoreProcedure.h"
#include "restore/Startup.h"

namespace vok::app {

namespace {

// Shows the saved copies of the data folder in two lists, recorded ones above and those of unknown
// origin below, hidden until asked for, and puts back or deletes the one selected. Reload reads
// the folder into rows_ and fills both lists from it, so a row's index in a list is also its index
// in rows_; Selected relies on that. The two click handlers share one path: copy the selected
// entry, ask, make the change while the window is disabled, reload whether it worked or failed,
// then report. RunSavedCopies opens the window as the whole program.
QString Name(const std::string& utf8) { return QString::fromStdString(utf8); }

// Sorting is left off on purpose of the index: Selected finds a copy by its row number, so rows
// must stay in the order Fill added them.
QTreeWidget* CopyList(QWidget* parent, const QString& name) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHeaderLabels(SavedCopyColumns());
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return list;
}

// Held while a change runs: the window takes no presses and shows it is busy.
class Busy {
public:
    explicit Busy(QWidget* window) : window_(window) {
        window_->setEnabled(false);
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // Runs on an exception too. The handlers hold this object inside their try block, so the
    // window is enabled again before their catch block reloads the lists.
    ~Busy() {
        QGuiApplication::restoreOverrideCursor();
        window_->setEnabled(true);
    }
    // Override cursors are a stack, one restore for each set; a copy of this object would restore
    // twice.
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    QWidget* window_;
};

// The application's dialogs when there is a TApplication, else plain Qt ones, so the window also
// works without that object.
IDialogs& Boxes() {
    static QtDialogs real;
    TApplication* app = TApplication::Instance();
    return app ? app->Dialogs() : real;
}

QString Caption() {
    TApplication* app = TApplication::Instance();
    return app && !app->Title().isEmpty() ? app->Title() : QCoreApplication::applicationName();
}

}  // namespace

// The data folder is worked out once, here, and each later listing and deletion uses that result.
// The registry, file system and clock are kept as references, so the caller must keep them alive
// while the window is in use.
TfrmSavedCopies::TfrmSavedCopies(const IAliasRegistry& aliases, IFileSystem& fs, const IClock& clock, QWidget* parent)
    : QDialog(parent), aliases_(aliases), fs_(fs), clock_(clock), data_(DataFolder(aliases, fs)) {
    setObjectName(QStringLiteral("frmSavedCopies"));
    setWindowTitle(tr("Saved Copies of Vok Data"));

    // The label's mnemonic is its own: an "&" in the folder's name is shown, not taken as one.
    auto* heading =
        new QLabel(tr("&Saved copies of %1, newest first:").arg(Name(data_).replace(u'&', QStringLiteral("&&"))), this);
    // Plain text keeps a folder name that looks like markup from being rendered as such.
    heading->setTextFormat(Qt::PlainText);
    lstCopies = CopyList(this, QStringLiteral("lstCopies"));
    lstCopies->setAccessibleName(tr("Saved copies"));
    heading->setBuddy(lstCopies);

    chkUnknown = new QCheckBox(tr("Show copies of &unknown origin"), this);
    chkUnknown->setObjectName(QStringLiteral("chkUnknown"));
    lblUnknown = new QLabel(tr("Copies of u&nknown origin (nothing records them as this data's):"), this);
    lstUnknown = CopyList(this, QStringLiteral("lstUnknown"));
    lstUnknown->setAccessibleName(tr("Saved copies of unknown origin"));
    lblUnknown->setBuddy(lstUnknown);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setWordWrap(true);

    // In the tab order, left to right; a button box would reorder them by the desktop's rules.
    btnPutBack = new QPushButton(tr("Put &Back"), this);
    btnDelete = new QPushButton(tr("&Delete"), this);
    btnClose = new QPushButton(tr("&Close"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {btnPutBack, btnDelete, btnClose}) buttons->addWidget(b);
    btnPutBack->setObjectName(QStringLiteral("btnPutBack"));
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnPutBack->setAccessibleName(tr("Put back the selected copy"));
    btnDelete->setAccessibleName(tr("Delete the selected copy"));
    btnClose->setAccessibleName(tr("Close"));
    // Enter puts back, which asks first with No the default; Esc closes.
    btnPutBack->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    // With both lists shown, spare height is shared 3 to 2 between this one and the unknown
    // copies.
    layout->addWidget(lstCopies, 3);
    layout->addWidget(chkUnknown);
    layout->addWidget(lblUnknown);
    layout->addWidget(lstUnknown, 2);
    layout->addWidget(lblStatus);
    layout->addLayout(buttons);
    setTabOrder(lstCopies, chkUnknown);
    setTabOrder(chkUnknown, lstUnknown);
    setTabOrder(lstUnknown, btnPutBack);
    setTabOrder(btnPutBack, btnDelete);
    setTabOrder(btnDelete, btnClose);

    // The handlers rethrow what went wrong after reloading; Guarded stands between them and Qt's
    // event loop, which exceptions must not cross.
    connect(btnPutBack, &QPushButton::clicked, this, [this] { Guarded([this] { PutBackClick(); }); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { Guarded([this] { DeleteClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(chkUnknown, &QCheckBox::toggled, this, [this](bool on) {
        lblUnknown->setVisible(on);
        lstUnknown->setVisible(on);
        // A selection nobody can see must not stay behind. Clearing it also fires
        // SelectionChanged, which turns the buttons off.
        if (!on) lstUnknown->clearSelection();
    });
    for (QTreeWidget* list : {lstCopies, lstUnknown})
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this, list] { SelectionChanged(list); });
    // The box starts unchecked and so sends no toggled signal; the hidden state has to be set by
    // hand.
    lblUnknown->setVisible(false);
    lstUnknown->setVisible(false);
    resize(720, 420);
    // Comes last because it writes to the lists, the check box, the status label and the buttons,
    // which must all exist.
    Reload();
}

void TfrmSavedCopies::Fill(QTreeWidget* list, const std::vector<SavedCopy>& copies, bool greyed) {
    list->clear();
    for (const auto& copy : copies) {
        auto* item = new QTreeWidgetItem(list, SavedCopyRowTexts(copy));
        if (greyed)
            for (int c = 0; c < item->columnCount(); ++c)
                item->setForeground(c, palette().brush(QPalette::PlaceholderText));
    }
    // Makes the first row current for the keyboard without selecting it, so Put Back and Delete
    // stay disabled until the user picks a copy.
    if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
}

void TfrmSavedCopies::Reload() {
    // Replaces the vectors that Selected points into: a pointer obtained before this call is
    // invalid after it.
    rows_ = LoadSavedCopyRows(fs_, data_);
    Fill(lstCopies, rows_.known, false);
    Fill(lstUnknown, rows_.unknown, true);
    chkUnknown->setText(tr("Show copies of &unknown origin (%1)").arg(rows_.unknown.size()));
    chkUnknown->setEnabled(!rows_.unknown.empty());
    // Folders passed over (another user's, or ones others may write) are named, never listed.
    if (!rows_.notes.isEmpty())
        lblStatus->setText(rows_.notes.join(u'\n'));
    else if (rows_.known.empty() && rows_.unknown.empty())
        lblStatus->setText(tr("There are no saved copies."));
    // No list is named, so no selection is cleared; only the buttons are brought up to date.
    SelectionChanged(nullptr);
}

const SavedCopy* TfrmSavedCopies::Selected() const {
    const auto at = [](const QTreeWidget* list, const std::vector<SavedCopy>& copies) -> const SavedCopy* {
        // isHidden asks whether the list itself was hidden, not whether it is on screen, so the
        // answer is also right before the window is first shown.
        if (list->isHidden()) return nullptr;
        const QList<QTreeWidgetItem*> chosen = list->selectedItems();
        if (chosen.isEmpty()) return nullptr;
        const int row = list->indexOfTopLevelItem(chosen.first());
        return row >= 0 && std::size_t(row) < copies.size() ? &copies[std::size_t(row)] : nullptr;
    };
    if (const SavedCopy* known = at(lstCopies, rows_.known)) return known;
    return at(lstUnknown, rows_.unknown);
}

void TfrmSavedCopies::SelectionChanged(QTreeWidget* list) {
    // One copy at a time, from either list.
    QTreeWidget* other = list == lstCopies ? lstUnknown : list == lstUnknown ? lstCopies : nullptr;
    // Only a list that gained a selection clears the other; one that just lost its own leaves the
    // other alone.
    if (other && !list->selectedItems().isEmpty()) {
        // Without this, clearing the other list would call this method again from within itself.
        const QSignalBlocker quiet(other);
        other->clearSelection();
    }
    // Asked after the clearing above, so the buttons follow the final selection.
    const bool chosen = Selected() != nullptr;
    btnPutBack->setEnabled(chosen);
    btnDelete->setEnabled(chosen);
}

void TfrmSavedCopies::ShowWarnings(const std::vector<std::string>& warnings) {
    if (warnings.empty()) return;
    QStringList lines;
    for (const auto& w : warnings) lines << Name(w);
    Boxes().MessageBox(this, BoxIcon::Warning, Caption(), lines.join(u'\n'));
}

void TfrmSavedCopies::PutBackClick() {
    const SavedCopy* chosen = Selected();
    if (!chosen) return;
    // A copy, not the pointer: Reload replaces rows_, and the entry is still needed for the status
    // text.
    const SavedCopy copy = *chosen;
    if (!Boxes().Ask(this, Caption(), PutBackQuestion(copy))) return;
    PutBackOutcome done;
    try {
        const Busy busy(this);
        done = PutBack(aliases_, fs_, clock_, copy.name);
    } catch (...) {
        // A failed change may have got partway, so the lists are read again before the error goes
        // on.
        Reload();
        throw;
    }
    Reload();
    // Set after Reload, which may write its own notes to the same label. An empty savedTo means
    // there is no saved folder to name.
    lblStatus->setText(done.savedTo.empty()
                           ? tr("The copy of %1 is now your data.").arg(SavedCopyRowTexts(copy).first())
                           : tr("The copy of %1 is now your data; the data that was there is saved as %2.")
                                 .arg(SavedCopyRowTexts(copy).first(), Name(done.savedTo)));
    ShowWarnings(done.warnings);
}

void TfrmSavedCopies::DeleteClick() {
    const SavedCopy* chosen = Selected();
    if (!chosen) return;
    const SavedCopy copy = *chosen;
    if (!Boxes().Ask(this, Caption(), DeleteQuestion(copy))) return;
    PruneOutcome done;
    try {
        const Busy busy(this);
        // Planned under the lock, so a restore making a copy meanwhile is waited for.
        const DataFolderLock lock(fs_, data_);
        // The plan is made and carried out under the same lock, which is released at the end of
        // the try block, before the lists are read again.
        done = Prune(fs_, data_, PlanPruneNamed(fs_, data_, copy.name, false));
    } catch (...) {
        Reload();
        throw;
    }
    Reload();
    // If nothing was removed, no success is claimed and the warnings below are left to say why.
    if (!done.removed.empty())
        lblStatus->setText(tr("The copy of %1 was deleted.").arg(SavedCopyRowTexts(copy).first()));
    ShowWarnings(done.warnings);
}

bool IsSavedSwitch(const std::string& arg) { return arg == "--saved"; }

int RunSavedCopies(TApplication& app) {
    RealFileSystem fs;
    const LocalClock clock;
    std::unique_ptr<TfrmSavedCopies> window;
    std::optional<AliasRegistry> aliases;
    // Opening the aliases and building the window can both throw. Either failure ends the run with
    // 1 before the event loop starts.
    if (!Guarded([&] {
            // The registry must exist before the window, which keeps a reference to it; the
            // optional lets it be built inside the guard yet outlast the lambda.
            aliases.emplace(OpenAliases(fs));
            window = std::make_unique<TfrmSavedCopies>(*aliases, fs, clock);
        }))
        return 1;
    window->show();
    return app.exec();
}

}  // namespace vok::app
