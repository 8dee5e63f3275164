// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/qr_area.h"

#include <QPainter>
#include <QResizeEvent>

namespace tarnfold {

// Paints one picture over the whole area, or the background colour while there is none, and keeps
// the child views laid over it at its size. show_picture() repaints at once, while the other
// changes wait for the next paint event. On a resize the children are fitted before the callback
// runs, so it finds them at their new size.
QrArea::QrArea(QWidget* parent, std::function<void()> on_resize, std::function<void()> on_pointer_moved)
    : QWidget(parent), on_resize_(std::move(on_resize)), on_pointer_moved_(std::move(on_pointer_moved))
{
    setObjectName(QStringLiteral("qrArea"));
    // The picture covers every pixel: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setMinimumSize(80, 80);
    // Without tracking, Qt reports moves only while a button is held.
    setMouseTracking(true);
}

void QrArea::set_background(const QColor& colour)
{
    background_ = colour;
    update();
}

void QrArea::show_picture(const QImage& picture)
{
    picture_ = picture;
    repaint();
}

void QrArea::clear_picture()
{
    picture_ = QImage();
    update();
}

void QrArea::fill_with(QWidget* child)
{
    fillers_.push_back(child);
    // Fits the child now: resizeEvent() would do so only at the next resize.
    child->setGeometry(rect());
}

void QrArea::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (picture_.isNull()) {
        painter.fillRect(rect(), background_);
    } else if (picture_.size() == size()) {
        painter.drawImage(0, 0, picture_);
    } else {
        // A countdown picture composed smaller than the area, or one
        // composed before a resize: stretched, without smoothing.
        painter.drawImage(rect(), picture_);
    }
}

void QrArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (QWidget* child : fillers_) child->setGeometry(rect());
    if (on_resize_) on_resize_();
}

void QrArea::mouseMoveEvent(QMouseEvent* event)
{
    if (on_pointer_moved_) on_pointer_moved_();
    QWidget::mouseMoveEvent(event);
}

}  // namespace tarnfold
