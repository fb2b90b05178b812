// SPDX-License-Identifier: MIT
#pragma once
// The small box that asks for an encrypted archive's password: a masked field, OK and
// Cancel, the archive's name. A wrong password is said so in the same box, which asks again,
// three tries in all.

#include <QDialog>
#include <QString>
#include <functional>

#include "platform/Secret.h"

class QLabel;
class QLineEdit;

namespace vok::app {

enum class PasswordAnswer { opened, cancelled, wrong };

// Whether the password opens the archive; it stays in the caller's hands once it does.
using PasswordTry = std::function<bool(const Secret& password)>;

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTries = 3;

    PasswordDialog(QWidget* parent, const QString& archiveName, PasswordTry opens);

    // After exec: how it ended.
    PasswordAnswer Answer() const { return answer_; }

private:
    void Try();

    PasswordTry opens_;
    QLineEdit* edtPassword_;
    QLabel* lblWrong_;
    int tries_ = 0;
    PasswordAnswer answer_ = PasswordAnswer::cancelled;
};

}  // namespace vok::app
