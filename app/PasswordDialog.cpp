// SPDX-License-Identifier: MIT
#include "app/PasswordDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vok::app {

PasswordDialog::PasswordDialog(QWidget* parent, const QString& archiveName, PasswordTry opens)
    : QDialog(parent), opens_(std::move(opens)) {
    setObjectName(QStringLiteral("dlgPassword"));
    setWindowTitle(tr("Password"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(tr("Password for %1:").arg(archiveName), this);
    prompt->setTextFormat(Qt::PlainText);  // the name comes from the user's files
    layout->addWidget(prompt);
    edtPassword_ = new QLineEdit(this);
    edtPassword_->setObjectName(QStringLiteral("edtPassword"));
    edtPassword_->setEchoMode(QLineEdit::Password);
    prompt->setBuddy(edtPassword_);
    layout->addWidget(edtPassword_);
    lblWrong_ = new QLabel(this);
    lblWrong_->setObjectName(QStringLiteral("lblWrong"));
    lblWrong_->setTextFormat(Qt::PlainText);
    layout->addWidget(lblWrong_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PasswordDialog::Try);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void PasswordDialog::Try() {
    {
        Secret password;
        QByteArray typed = edtPassword_->text().toUtf8();
        password.Assign(typed.constData(), static_cast<std::size_t>(typed.size()));
        WipeMemory(typed.data(), static_cast<std::size_t>(typed.size()));
        edtPassword_->clear();
        if (opens_(password)) {
            answer_ = PasswordAnswer::opened;
            accept();
            return;
        }
    }
    if (++tries_ >= kTries) {
        answer_ = PasswordAnswer::wrong;
        reject();
        return;
    }
    lblWrong_->setText(tr("The password is wrong; try again."));
    edtPassword_->setFocus();
}

}  // namespace vok::app
