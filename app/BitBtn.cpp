#include "app/BitBtn.h"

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

}  // namespace vok::app
