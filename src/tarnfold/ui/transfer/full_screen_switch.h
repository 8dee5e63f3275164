// SPDX-License-Identifier: AGPL-3.0-or-later
// Full screen for the window of the transfer screen. Playback takes it and
// gives it back; F11 while idle asks for it too, and it is then kept after
// playback stops. Where nobody acts on the request (a bare X server, a
// kiosk), the window covers its screen by itself and gets its place back.
#pragma once

#include <QRect>

#include <memory>

class QWidget;

namespace tarnfold {

class OneShotTimer;

class FullScreenSwitch {
public:
    // Acts on the window that `widget` is in.
    explicit FullScreenSwitch(QWidget* widget);
    ~FullScreenSwitch();

    // Whether playback holds the window in full screen.
    bool active() const { return active_; }
    void enter();
    void leave();
    // F11 while playback does not hold full screen.
    void toggle_idle();
    // The screen goes: full screen is given back, whoever asked for it.
    void release();

private:
    QWidget* widget_;
    std::unique_ptr<OneShotTimer> check_;
    bool active_ = false;
    bool idle_ = false;  // chosen with F11 while idle
    QRect normal_geometry_;
    bool forced_geometry_ = false;
};

}  // namespace tarnfold
