// SPDX-License-Identifier: AGPL-3.0-or-later
// The QR area of the transfer screen: paints the composed picture of a
// position on the surface colour; the idle view and the countdown are child
// widgets laid over it.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>
#include <vector>

#include "tarnfold/palette.h"

namespace tarnfold {

class QrArea : public QWidget {
public:
    QrArea(QWidget* parent, std::function<void()> on_resize, std::function<void()> on_pointer_moved);

    void set_background(const QColor& colour);
    // Shows a picture now: painted and flushed before this returns.
    void show_picture(const QImage& picture);
    void clear_picture();
    bool has_picture() const { return !picture_.isNull(); }

    // Children that fill the area, resized with it.
    void fill_with(QWidget* child);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    std::function<void()> on_resize_;
    std::function<void()> on_pointer_moved_;
    QColor background_{SURFACE};
    QImage picture_;
    std::vector<QWidget*> fillers_;
};

}  // namespace tarnfold
