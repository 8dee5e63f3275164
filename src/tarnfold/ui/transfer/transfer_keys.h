// SPDX-License-Identifier: AGPL-3.0-or-later
// The keys of the transfer screen. They act on its whole window, Escape only
// while it is enabled: idle, the key goes on to whoever else wants it.
#pragma once

#include <QPointer>
#include <QShortcut>

#include <functional>

class QObject;
class QWidget;

namespace tarnfold {

class TransferKeys {
public:
    // As in presentation programs: F5 plays from the start.
    static constexpr Qt::Key FROM_START_KEY = Qt::Key_F5;
    static constexpr Qt::Key FULLSCREEN_KEY = Qt::Key_F11;

    struct Actions {
        std::function<void()> escape;
        std::function<void()> from_start;
        std::function<void()> fullscreen;
    };

    // The keys belong to the window `widget` is in; the actions end with
    // `context`. Escape starts disabled.
    TransferKeys(QWidget* widget, QObject* context, Actions actions);

    void set_escape_enabled(bool enabled);
    // Takes the keys off the window, which outlives the screen.
    void release();

private:
    // Children of the top-level window.
    QPointer<QShortcut> escape_;
    QPointer<QShortcut> from_start_key_;
    QPointer<QShortcut> fullscreen_key_;
};

}  // namespace tarnfold
