// SPDX-License-Identifier: AGPL-3.0-or-later
// The strip below the codes in full screen: the position in the cycle, a
// bar that names the cycle's step and fills as its time goes by, the pass,
// the time left, and Restart and Cancel.
#pragma once

#include <QWidget>

#include <functional>

#include "tarnfold/transfer/playback_sequence.h"

class QLabel;
class QPushButton;

namespace tarnfold {

class LabeledProgress;

// The localisation key of a cycle's step.
const char* step_key(CycleStep step);

class PlaybackStrip : public QWidget {
public:
    PlaybackStrip(QWidget* parent, const QString& family, std::function<void()> on_restart,
                  std::function<void()> on_cancel);

    // `from_start_key` names the key that restarts as well.
    void refresh_texts(const QString& from_start_key);
    // The labels take the width of their widest text for `cycle`, so the
    // bar between them keeps its place as positions go by.
    void fit_labels(const PlaybackSequence& cycle, int fps, double refresh_hz);
    // Before the first position: an empty bar.
    void clear();
    // Position `at` of `cycle` on its `pass`; a halted playback's bar says so in red.
    void show_position(const PlaybackSequence& cycle, long at, int pass, bool halted, int fps, double refresh_hz);

private:
    QLabel* count_ = nullptr;
    LabeledProgress* progress_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* cycle_ = nullptr;
    QLabel* time_left_ = nullptr;
    QPushButton* restart_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace tarnfold
