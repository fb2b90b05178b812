// SPDX-License-Identifier: MIT
#pragma once
// The data-aware edit box: shows the field of the data source's current record and accepts
// a change only while that record is being edited or inserted. An editing key or menu
// command first asks the data source to enter edit mode (automatic edit mode), whether or
// not the text then changes. The text goes back into the field when the box loses the focus
// and, at the latest, when the record is posted.

#include <QLineEdit>

#include "prefs/LocalPrefs.h"

class QMenu;

namespace vok::app {

class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    // Code points, as the field counts them.
    static constexpr int MaxCharacters = static_cast<int>(TTable::ZipFileSize);

    explicit TDBEdit(QWidget* parent = nullptr);
    ~TDBEdit() override;

    // nullptr detaches; the box is then empty and takes no change.
    void SetDataSource(TDataSource* source);

    // The box's own menu: Undo, Redo, Cut, Paste and Delete enter edit mode first. The
    // caller owns it.
    QMenu* CreateContextMenu();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool BeginEdit();  // true when the box may change its text now
    bool CouldEdit() const;
    void DataChange();    // the record, its value or the table's state changed
    void UpdateRecord();  // stores a pending change into the field
    // Undo and Redo report nothing while the box is read-only; asks as if it were not.
    bool Available(bool (QLineEdit::*query)() const);

    TDataSource* source_ = nullptr;
    bool modified_ = false;  // the user changed the text since it was last loaded or stored
};

}  // namespace vok::app
