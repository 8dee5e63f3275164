// SPDX-License-Identifier: AGPL-3.0-or-later
// Ends the process once a window has been painted for the first time: what
// a user sees as the program having started.
#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace pollenwick_startup {

class FirstPaint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Once the paint itself is done and shown.
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, [] { std::_Exit(0); });
        }
        return false;
    }
};

inline void exit_on_first_paint(QWidget& window)
{
    window.installEventFilter(new FirstPaint(&window));
}

}  // namespace pollenwick_startup
