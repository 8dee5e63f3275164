// SPDX-License-Identifier: AGPL-3.0-or-later
// A close request as the window manager makes it (a title bar's close
// button, Alt+F4): what every platform plugin hands to Qt. Unlike
// QWidget::close() and QWindow::close(), it passes the checks Qt applies to
// such requests, which drop one for a window that a modal window blocks.
// Qt's platform headers are not installed, so its one entry is declared here.
#pragma once

#include <QWindow>

QT_BEGIN_NAMESPACE
class QWindowSystemInterface {
public:
    class SynchronousDelivery;
    template <typename Delivery>
    static bool handleCloseEvent(QWindow* window);
};
QT_END_NAMESPACE

namespace tarnfold::testing {

// True when the window took the request.
inline bool window_manager_close(QWindow* window)
{
    return QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window);
}

}  // namespace tarnfold::testing
