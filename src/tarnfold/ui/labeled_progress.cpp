// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/labeled_progress.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "tarnfold/ui/theme.h"

namespace tarnfold {

namespace {
// Paints a progress bar by hand. set() stores a whole percent, a label and a colour and asks for a
// repaint; paintEvent() then draws track, filled part, label box and text in that order, each over
// the last.
constexpr double LABEL_POINTS = 11;
constexpr int BOX_PAD_X = 8;
constexpr int BOX_PAD_Y = 2;
}  // namespace

LabeledProgress::LabeledProgress(QWidget* parent, const QString& font_family, int height,
                                 const QColor& background)
    : QFrame(parent), font_family_(font_family)
{
    setFrameShape(QFrame::NoFrame);
    // Never thinner than the label's box, whatever the font's lines.
    const QFontMetrics label(theme_font(font_family_, LABEL_POINTS, true));
    setFixedHeight(std::max(height, label.height() + 2 * BOX_PAD_Y));
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, background);
    setPalette(colours);
    setFocusPolicy(Qt::NoFocus);
}

void LabeledProgress::set(double percent, const QString& text, const QColor& fill)
{
    // std::clamp would let NaN through, and converting NaN to int is undefined, so non-finite
    // values become 0 first. 99.9 is stored as 99, so only 100 fills the bar.
    const double whole = std::isfinite(percent) ? std::trunc(percent) : 0.0;
    percent_ = static_cast<int>(std::clamp(whole, 0.0, 100.0));
    text_ = text;
    fill_ = fill;
    // Drawn with the next paint: during playback this runs right after a
    // code was shown, and a second flush of its own would only add work.
    update();
}

void LabeledProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = std::max(1, width());
    const int h = std::max(1, height());
    painter.fillRect(0, 0, w, h, QColor(TRACK));
    // Rounds down: 281 pixels at 50 percent fill 140.
    const int filled = w * percent_ / 100;
    if (filled > 0) painter.fillRect(0, 0, filled, h, fill_);
    if (text_.isEmpty()) return;

    painter.setFont(theme_font(font_family_, LABEL_POINTS, true));
    const QFontMetrics metrics = painter.fontMetrics();
    // Sized from the measured text and never shortened, so a label wider than the bar is cut off
    // at both ends.
    QRect line(0, 0, metrics.horizontalAdvance(text_), metrics.height());
    line.moveCenter(QPoint(w / 2, h / 2));
    painter.fillRect(line.adjusted(-BOX_PAD_X, -BOX_PAD_Y, BOX_PAD_X, BOX_PAD_Y), QColor(SURFACE));
    painter.setPen(QColor(TEXT));
    painter.drawText(line, Qt::AlignCenter, text_);
}

}  // namespace tarnfold
