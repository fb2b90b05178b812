// SPDX-License-Identifier: MIT
#pragma once
// A push button with a picture whose access key (Alt + the letter after "&") presses it at
// once, without taking the focus from where the user is typing. Holding Enter on it presses
// it once.

#include <QPushButton>

namespace vok::app {

class TBitBtn : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    // The access key's letter in upper case; a null QChar when the text has none.
    QChar AccessKey() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vok::app
