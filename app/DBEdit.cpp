// SPDX-License-Identifier: MIT
#include "app/DBEdit.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QValidator>

#include <utility>

#include "app/Application.h"
#include "prefs/LocalPrefs.h"

namespace vok::app {

namespace {

// Counts characters as the field does. QLineEdit's own limit counts UTF-16 units, and would
// cut a stored path holding characters beyond the Basic Multilingual Plane.
class CharacterLimit : public QValidator {
public:
    CharacterLimit(int limit, QObject* parent) : QValidator(parent), limit_(limit) {}
    State validate(QString& input, int&) const override {
        qsizetype characters = 0;
        for (const QChar c : std::as_const(input))
            if (!c.isLowSurrogate()) ++characters;
        return characters <= limit_ ? Acceptable : Invalid;
    }

private:
    int limit_;
};

bool IsEditingKey(const QKeyEvent* e) {
    if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) return true;
    if (e->key() == Qt::Key_Insert && (e->modifiers() & Qt::ShiftModifier)) return true;
    if (e->matches(QKeySequence::Cut) || e->matches(QKeySequence::Paste)) return true;
    const Qt::KeyboardModifiers commands = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    return !e->text().isEmpty() && e->text().front().isPrint() && !(e->modifiers() & commands);
}

QString WithShortcut(const QString& text, QKeySequence::StandardKey key) {
    const QString keys = QKeySequence(key).toString(QKeySequence::NativeText);
    return keys.isEmpty() ? text : text + u'\t' + keys;
}

}  // namespace

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
    setValidator(new CharacterLimit(MaxCharacters, this));
    setReadOnly(true);
    connect(this, &QLineEdit::textEdited, this, [this] { modified_ = true; });
}

TDBEdit::~TDBEdit() { SetDataSource(nullptr); }

void TDBEdit::SetDataSource(TDataSource* source) {
    if (source_) {
        source_->OnDataChange = nullptr;
        source_->OnUpdateData = nullptr;
    }
    source_ = source;
    if (source_) {
        source_->OnDataChange = [this] { DataChange(); };
        source_->OnUpdateData = [this] { UpdateRecord(); };
    }
    DataChange();
}

void TDBEdit::DataChange() {
    const bool active = source_ && source_->DataSet().Active();
    const QString value = active ? QString::fromStdString(source_->DataSet().GetZipFile()) : QString();
    // Left alone when equal, so the cursor stays where the key that started editing lands.
    if (text() != value) setText(value);
    modified_ = false;
    setReadOnly(!(active && source_->DataSet().Editing()));
}

bool TDBEdit::CouldEdit() const {
    return source_ && source_->DataSet().Active() && (source_->DataSet().Editing() || source_->AutoEdit);
}

bool TDBEdit::BeginEdit() { return source_ && source_->Edit(); }

void TDBEdit::UpdateRecord() {
    if (!modified_ || !source_ || !source_->DataSet().Editing()) return;
    source_->DataSet().SetZipFile(text().toStdString());
    modified_ = false;
}

void TDBEdit::keyPressEvent(QKeyEvent* e) {
    if (IsEditingKey(e)) {
        bool editable = false;
        Guarded([&] { editable = BeginEdit(); });
        if (!editable) {
            e->accept();  // refused, and not passed on to the window as an access key
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
}

void TDBEdit::inputMethodEvent(QInputMethodEvent* e) {
    if (!e->commitString().isEmpty() || !e->preeditString().isEmpty()) {
        bool editable = false;
        Guarded([&] { editable = BeginEdit(); });
        if (!editable) {
            e->accept();
            return;
        }
    }
    QLineEdit::inputMethodEvent(e);
}

void TDBEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    Guarded([this] { UpdateRecord(); });
}

bool TDBEdit::Available(bool (QLineEdit::*query)() const) {
    if (!isReadOnly()) return (this->*query)();
    setReadOnly(false);
    const bool available = (this->*query)();
    setReadOnly(true);
    return available;
}

QMenu* TDBEdit::CreateContextMenu() {
    auto* menu = new QMenu(this);
    const bool editable = CouldEdit();
    const bool selected = hasSelectedText();
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    const bool canPaste = clip && clip->hasText() && !clip->text().isEmpty();

    const auto editing = [this](void (QLineEdit::*command)()) {
        return [this, command] {
            Guarded([&] {
                if (BeginEdit()) (this->*command)();
            });
        };
    };
    menu->addAction(WithShortcut(tr("&Undo"), QKeySequence::Undo), this, editing(&QLineEdit::undo))
        ->setEnabled(editable && Available(&QLineEdit::isUndoAvailable));
    menu->addAction(WithShortcut(tr("&Redo"), QKeySequence::Redo), this, editing(&QLineEdit::redo))
        ->setEnabled(editable && Available(&QLineEdit::isRedoAvailable));
    menu->addSeparator();
    menu->addAction(WithShortcut(tr("Cu&t"), QKeySequence::Cut), this, editing(&QLineEdit::cut))
        ->setEnabled(editable && selected);
    menu->addAction(WithShortcut(tr("&Copy"), QKeySequence::Copy), this, &QLineEdit::copy)->setEnabled(selected);
    menu->addAction(WithShortcut(tr("&Paste"), QKeySequence::Paste), this, editing(&QLineEdit::paste))
        ->setEnabled(editable && canPaste);
    menu->addAction(tr("Delete"), this, editing(&QLineEdit::del))->setEnabled(editable && selected);
    menu->addSeparator();
    menu->addAction(WithShortcut(tr("Select All"), QKeySequence::SelectAll), this, &QLineEdit::selectAll)
        ->setEnabled(!text().isEmpty() && selectedText() != text());
    return menu;
}

void TDBEdit::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = CreateContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

}  // namespace vok::app
