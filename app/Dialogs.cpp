// SPDX-License-Identifier: MIT
#include "app/Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

#include "app/Application.h"

namespace vok::app {

std::optional<QString> QtDialogs::OpenFile(QWidget* parent, const OpenFileRequest& request) {
    QFileDialog dialog(parent, request.title);
    dialog.setObjectName(request.name);
    // The desktop's own dialog would refuse a name that does not exist yet, which the user
    // may type on purpose; Qt's dialog takes it, and neither changes the current folder.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(request.filter);
    if (!request.initialFile.isEmpty()) dialog.selectFile(request.initialFile);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    // Qt's dialog answers with '/' everywhere; the archive box shows the system's own form.
    return QDir::toNativeSeparators(files.first());
}

void QtDialogs::MessageBox(QWidget* parent, BoxIcon icon, const QString& caption, const QString& text) {
    DetailedBox(parent, icon, caption, text, {});
}

void QtDialogs::DetailedBox(QWidget* parent, BoxIcon icon, const QString& caption, const QString& text,
                            const QString& details) {
    QMessageBox box(icon == BoxIcon::Critical ? QMessageBox::Critical : QMessageBox::Warning, caption, text,
                    QMessageBox::Ok, parent);
    // Names and paths come from archives and users: a "<br>" or a font tag is text to show.
    box.setTextFormat(Qt::PlainText);
    // Shown as plain text by the box itself.
    if (!details.isEmpty()) box.setDetailedText(details);
    box.exec();
}

bool IDialogs::Ask(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

PasswordAnswer IDialogs::AskPassword(QWidget* parent, const QString& archiveName, const PasswordTry& opens) {
    PasswordDialog dialog(parent, archiveName, opens);
    dialog.exec();
    return dialog.Answer();
}

bool TOpenDialog::Execute(QWidget* parent) {
    TApplication* app = TApplication::Instance();
    QtDialogs real;
    IDialogs& dialogs = app ? app->Dialogs() : real;
    const std::optional<QString> chosen = dialogs.OpenFile(parent, {objectName(), Title, Filter, FileName});
    if (!chosen) return false;
    FileName = *chosen;
    return true;
}

}  // namespace vok::app
