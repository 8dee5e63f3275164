// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/full_screen_switch.h"

#include <QScreen>
#include <QWidget>

#include "tarnfold/playback/one_shot_timer.h"

namespace tarnfold {

namespace {

// Takes the window to full screen and back through its window state, with one delayed check behind
// the request. enter() saves the geometry, asks, and after 150 ms compares the frame with the
// screen; only a window that does not cover it is resized by hand. That sets forced_geometry_,
// which tells leave() to restore the saved place.
constexpr int FULLSCREEN_CHECK_MS = 150;

}  // namespace

FullScreenSwitch::FullScreenSwitch(QWidget* widget) : widget_(widget), check_(OneShotTimer::create(widget)) {}

FullScreenSwitch::~FullScreenSwitch() = default;

void FullScreenSwitch::enter()
{
    active_ = true;
    QWidget* top = widget_->window();
    // Read before the request, which may already change the geometry.
    normal_geometry_ = top->geometry();
    top->setWindowState(top->windowState() | Qt::WindowFullScreen);
    // Without a window manager (a bare X server, a kiosk) nobody acts on the
    // request: the window then covers its screen by itself.
    check_->start(FULLSCREEN_CHECK_MS, [this] {
        QWidget* top = widget_->window();
        if (!active_ || !top->screen()) return;
        const QRect screen = top->screen()->geometry();
        if (top->frameGeometry() == screen) return;
        forced_geometry_ = true;
        top->setGeometry(screen);
    });
}

void FullScreenSwitch::leave()
{
    active_ = false;
    // A check still waiting would otherwise act on a window that has just been given back.
    check_->stop();
    QWidget* top = widget_->window();
    // Full screen chosen with F11 outlives playback: only playback's own hold is dropped here.
    if (!idle_) top->setWindowState(top->windowState() & ~Qt::WindowFullScreen);
    if (forced_geometry_) {
        forced_geometry_ = false;
        top->setGeometry(normal_geometry_);
    }
}

void FullScreenSwitch::toggle_idle()
{
    idle_ = !idle_;
    QWidget* top = widget_->window();
    top->setWindowState(idle_ ? top->windowState() | Qt::WindowFullScreen
                              : top->windowState() & ~Qt::WindowFullScreen);
}

void FullScreenSwitch::release()
{
    idle_ = false;
    if (active_) leave();
    check_->stop();
}

}  // namespace tarnfold
