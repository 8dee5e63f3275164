// SPDX-License-Identifier: AGPL-3.0-or-later
// Keeps the codes per frame and the speed the user chose for the next
// transfer. A failure is logged and said to the user once a run.
#pragma once

class QWidget;

namespace tarnfold {

struct PlaybackLayout;

class LayoutMemory {
public:
    // The warning of a failure is shown over the window `widget` is in.
    explicit LayoutMemory(QWidget* widget) : widget_(widget) {}

    void remember(const PlaybackLayout& layout);

    // Tests start a new run, in which the failure is said again.
    static void forget_notice_for_tests();

private:
    QWidget* widget_;
};

}  // namespace tarnfold
