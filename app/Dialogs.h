// SPDX-License-Identifier: MIT
#pragma once
// Every box and dialog the window shows goes through IDialogs, so a test can answer them
// without a person; QtDialogs is the real thing.

#include <QObject>
#include <QString>
#include <optional>

#include "app/PasswordDialog.h"

class QWidget;

namespace vok::app {

enum class BoxIcon { Warning, Critical };

struct OpenFileRequest {
    QString name;  // the component's name, given to the dialog widget
    QString title;
    QString filter;       // one entry, such as "Zip Files (*.ZIP)"
    QString initialFile;  // empty: no file name and no folder of its own
};

class IDialogs {
public:
    virtual ~IDialogs() = default;
    // The chosen file's full path; nothing when the user cancelled.
    virtual std::optional<QString> OpenFile(QWidget* parent, const OpenFileRequest& request) = 0;
    // A modal box with one OK button; returns once the user has closed it.
    virtual void MessageBox(QWidget* parent, BoxIcon icon, const QString& caption, const QString& text) = 0;
    // A Yes/No question, No the default; true for Yes.
    virtual bool Ask(QWidget* parent, const QString& caption, const QString& text);
    // The same box with the technical detail behind "Show Details"; none: a plain box.
    virtual void DetailedBox(QWidget* parent, BoxIcon icon, const QString& caption, const QString& text,
                             const QString& details) {
        MessageBox(parent, icon, caption, details.isEmpty() ? text : text + u'\n' + details);
    }
    // The password box for archiveName, each password typed handed to opens.
    virtual PasswordAnswer AskPassword(QWidget* parent, const QString& archiveName, const PasswordTry& opens);
};

class QtDialogs : public IDialogs {
public:
    std::optional<QString> OpenFile(QWidget* parent, const OpenFileRequest& request) override;
    void MessageBox(QWidget* parent, BoxIcon icon, const QString& caption, const QString& text) override;
    void DetailedBox(QWidget* parent, BoxIcon icon, const QString& caption, const QString& text,
                     const QString& details) override;
};

// The open-file dialog component: its settings, and the file last chosen in it.
class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QObject* owner) : QObject(owner) {}

    QString Title;
    QString Filter;
    QString FileName;  // the full path last chosen; where the next run starts

    // True when the user chose a file (then in FileName); false leaves everything as it was.
    bool Execute(QWidget* parent);
};

}  // namespace vok::app
