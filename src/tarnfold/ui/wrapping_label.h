// SPDX-License-Identifier: AGPL-3.0-or-later
// A label whose plain text wraps at word boundaries and, where a word (such
// as a long path) is wider than a line, inside the word; QLabel alone only
// wraps at blanks and lets a path run off its card. It asks the layout for
// the height its width needs.
#pragma once

#include <QLabel>
#include <QTextLayout>

namespace tarnfold {

class WrappingLabel : public QLabel {
public:
    // `alignment`: of each line within the label's width.
    explicit WrappingLabel(QWidget* parent, Qt::Alignment alignment = Qt::AlignLeft);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // Like the wrap width itself, the label does not give up width to a
    // narrower card; it would otherwise need a very tall minimum height.
    // A label set to narrow gives up width instead, and takes the lines it
    // then needs from its layout's height for width.
    QSize minimumSizeHint() const override;
    void set_narrowing(bool narrowing) { narrowing_ = narrowing; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Returns the height of the laid-out text.
    qreal lay_out(QTextLayout& layout, int width) const;
    int natural_width() const;
    int layout_height(int width) const;

    Qt::Alignment line_alignment_;
    bool narrowing_ = false;
};

}  // namespace tarnfold
