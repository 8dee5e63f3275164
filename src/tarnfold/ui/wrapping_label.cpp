// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/wrapping_label.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tarnfold {

// Only the horizontal part of `alignment` is kept; the vertical part is fixed at the top, where
// paintEvent() starts drawing.
WrappingLabel::WrappingLabel(QWidget* parent, Qt::Alignment alignment)
    : QLabel(parent), line_alignment_(alignment & Qt::AlignHorizontal_Mask)
{
    setWordWrap(true);
    setAlignment(line_alignment_ | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingLabel::heightForWidth(int width) const
{
    // A layout may offer more width than the label ever takes.
    const QMargins m = contentsMargins();
    // Margins come off before wrapping and go back on afterwards: offered 500 with a maximum of
    // 300 and side margins of 10, the text wraps at 280.
    return layout_height(std::min(width, maximumWidth()) - m.left() - m.right()) + m.top() + m.bottom();
}

QSize WrappingLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int natural = natural_width();
    const int width = std::min(natural, maximumWidth() - m.left() - m.right());
    return {width + m.left() + m.right(), layout_height(width) + m.top() + m.bottom()};
}

QSize WrappingLabel::minimumSizeHint() const
{
    const QSize natural = sizeHint();
    if (!narrowing_) return natural;
    // About a dozen characters: a word longer than that wraps anywhere.
    return {std::min(natural.width(), fontMetrics().averageCharWidth() * 12), natural.height()};
}

// Replaces QLabel's own drawing. Using the same lay_out() as the size methods makes the painted
// lines match the height that was requested.
void WrappingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    QTextLayout layout(text(), font());
    lay_out(layout, area.width());
    layout.draw(&painter, area.topLeft());
}

qreal WrappingLabel::lay_out(QTextLayout& layout, int width) const
{
    QTextOption option(line_alignment_);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const qreal leading = fontMetrics().leading();
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Margins can use up the whole width, so at least one pixel is kept.
        line.setLineWidth(std::max(1, width));
        // Leading goes between lines only: three lines of 15 with leading 2 give 15 + 17 + 17 =
        // 49.
        if (height > 0) height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// Measured the way the text is drawn; font metrics round differently and a
// width a pixel short wraps the last word onto a line nobody sees.
int WrappingLabel::natural_width() const
{
    QTextLayout layout(text(), font());
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal width = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Wide enough not to limit the line, so naturalTextWidth() reports what the text itself
        // takes.
        line.setLineWidth(1e6);
        width = std::max(width, line.naturalTextWidth());
    }
    layout.endLayout();
    // Rounded up with a pixel to spare: 120.3 becomes 122.
    return static_cast<int>(std::ceil(width)) + 1;
}

int WrappingLabel::layout_height(int width) const
{
    // Empty text is measured as one blank, so the label keeps a line's height.
    QTextLayout layout(text().isEmpty() ? QStringLiteral(" ") : text(), font());
    return static_cast<int>(std::ceil(lay_out(layout, width)));
}

}  // namespace tarnfold
