// SPDX-License-Identifier: AGPL-3.0-or-later
// A flat bar filled to a percent, with a short label centred on it in a
// white box: the playback step and its progress on the full-screen strip.
#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include "tarnfold/palette.h"

namespace tarnfold {

class LabeledProgress : public QFrame {
public:
    // `height` is a least: a taller label's box makes the bar taller.
    LabeledProgress(QWidget* parent, const QString& font_family, int height = 26,
                    const QColor& background = QColor(SURFACE));

    // The percent is truncated toward zero and clamped to 0..100; an empty
    // text draws the bar alone. Redraws with the next paint.
    void set(double percent, const QString& text, const QColor& fill = QColor(ACCENT));

    int percent() const { return percent_; }
    const QString& text() const { return text_; }
    const QColor& fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString font_family_;
    int percent_ = 0;
    QString text_;
    QColor fill_{ACCENT};
};

}  // namespace tarnfold
