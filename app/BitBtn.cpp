// SPDX-License-Identifier: MIT
#include "app/BitBtn.h"

#include <QKeyEvent>
#include <QShortcutEvent>

namespace vok::app {

QChar TBitBtn::AccessKey() const {
    const QString t = text();
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        if (t[i] != u'&') continue;
        if (t[i + 1] != u'&') return t[i + 1].toUpper();
        ++i;  // "&&" is a literal ampersand
    }
    return {};
}

bool TBitBtn::event(QEvent* e) {
    // Qt's own handling moves the focus here and clicks a tenth of a second later.
    if (e->type() == QEvent::Shortcut) {
        if (isEnabled() && !static_cast<QShortcutEvent*>(e)->isAmbiguous()) click();
        return true;
    }
    return QPushButton::event(e);
}

void TBitBtn::keyPressEvent(QKeyEvent* e) {
    // Qt clicks on every Enter, repeats included; Space already waits for the key's release.
    if (e->isAutoRepeat() && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        e->accept();
        return;
    }
    QPushButton::keyPressEvent(e);
}

}  // namespace vok::app
