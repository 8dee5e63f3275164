// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/preview_canvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/image_scale.h"

namespace tarnfold {

namespace {

// Shows one image in a widget, fitted to it or zoomed and panned by wheel, keys and mouse. Input
// changes the zoom and pan; redraw_image turns them into a display size, picks the part worth
// scaling and hands it to the scaler function, and place_picture puts the result on screen.
// Painting only draws the pixmap set last. A generation counter shared with the scaling work is
// raised by a new image, a clear and a redraw, so late results are dropped. A drag moves the
// existing pixmap and rescales only when it leaves the scaled part.
constexpr int FIRST_DRAW_DELAY_MS = 16;

}  // namespace

PreviewCanvas::PreviewCanvas(ScheduleFn schedule, ScalerFn scaler)
    : QWidget(nullptr), schedule_(std::move(schedule)), scaler_(std::move(scaler))
{
    setObjectName(QStringLiteral("canvas"));
    // paintEvent draws nothing without a picture, so the background has to come from the palette
    // colour set below.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(SURFACE));
    setPalette(p);
    // Clicking the picture gives it the keyboard for zooming.
    setFocusPolicy(Qt::ClickFocus);
}

void PreviewCanvas::set_schedule(ScheduleFn schedule)
{
    schedule_ = std::move(schedule);
}

void PreviewCanvas::set_scaler(ScalerFn scaler)
{
    scaler_ = std::move(scaler);
}

// Keeps the current zoom and pan; reset_zoom is the call that drops them. Raising the generation
// discards scaling still under way for the former image.
void PreviewCanvas::show_image(const QImage& image, bool page)
{
    source_image_ = image;
    page_ = page;
    ++*redraw_generation_;
    clear_picture();
    // Drawn once the canvas has its size; whatever picture is current then.
    schedule_(FIRST_DRAW_DELAY_MS, [this] { redraw_image(); });
}

// With a null source image, redraws, zooming and the keys do nothing, and the raised generation
// drops a scaling result that has yet to arrive.
void PreviewCanvas::clear()
{
    source_image_ = QImage();
    ++*redraw_generation_;
    reset_pan();
}

// Only changes the state; unlike fit, it leaves the drawing to the next redraw.
void PreviewCanvas::reset_zoom()
{
    fit_mode_ = true;
    image_zoom_ = 1.0;
    reset_pan();
}

// The centre is kept in fractions and rounded only here, so small moves add up without drift. A
// centre at 100 with a 51 pixel wide photo gives 74.5, drawn at 75.
QPoint PreviewCanvas::picture_origin() const
{
    return QPoint(static_cast<int>(std::lround(centre_.x() - photo_.width() / 2.0)),
                  static_cast<int>(std::lround(centre_.y() - photo_.height() / 2.0)));
}

void PreviewCanvas::clear_picture()
{
    photo_ = QPixmap();
    update();
}

void PreviewCanvas::set_picture(const QImage& image, QPointF centre, std::optional<QRectF> page)
{
    photo_ = QPixmap::fromImage(image);
    centre_ = centre;
    frame_ = page;
    update();
}

void PreviewCanvas::move_picture(QPointF delta)
{
    centre_ += delta;
    if (frame_) frame_->translate(delta);
    update();
}

void PreviewCanvas::paintEvent(QPaintEvent*)
{
    if (photo_.isNull()) return;
    QPainter painter(this);
    painter.drawPixmap(picture_origin(), photo_);
    if (frame_) {
        // A white page on the white canvas needs an edge.
        painter.setPen(QColor(BORDER));
        // drawRect's line falls one pixel beyond the rectangle's right and bottom, so only the
        // left and top are moved out. A page covering x 10 to 109 gets its lines at 9 and 110.
        painter.drawRect(frame_->toAlignedRect().adjusted(-1, -1, 0, 0));
    }
}

void PreviewCanvas::resizeEvent(QResizeEvent*)
{
    if (!source_image_.isNull() && isVisible()) redraw_image();
}

// A picture that arrived while the screen was hidden (another screen in
// front, a language changed there) is drawn when it shows again.
void PreviewCanvas::showEvent(QShowEvent*)
{
    if (!source_image_.isNull() && !has_picture()) redraw_image();
}

void PreviewCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) on_press(event->position().toPoint());
}

void PreviewCanvas::mouseMoveEvent(QMouseEvent* event)
{
    // A move event reports the held buttons in buttons(); its button() is always NoButton.
    if (event->buttons() & Qt::LeftButton) on_drag(event->position().toPoint());
}

void PreviewCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) on_release();
}

void PreviewCanvas::wheelEvent(QWheelEvent* event)
{
    // An ignored event goes on to the parent widget, which can then use a wheel turn without Ctrl
    // for scrolling.
    if (!on_wheel(event->position(), event->angleDelta().y(), event->modifiers())) event->ignore();
}

void PreviewCanvas::keyPressEvent(QKeyEvent* event)
{
    if (!on_key(*event)) QWidget::keyPressEvent(event);
}

void PreviewCanvas::change_zoom(double factor, std::optional<QPointF> anchor)
{
    if (source_image_.isNull()) return;
    // Leaving fit mode starts from the scale that fits now, so the first step continues from the
    // fitted size.
    if (fit_mode_) {
        image_zoom_ = fitted_scale();
        fit_mode_ = false;
    }
    const double before = image_zoom_;
    image_zoom_ = std::clamp(image_zoom_ * factor, MIN_DISPLAY_ZOOM, MAX_DISPLAY_ZOOM);
    if (anchor) {
        // The picture point under the anchor moves with the picture's scale;
        // the pan brings it back under the anchor.
        const double cw = std::max(1, width()), ch = std::max(1, height());
        // Taken from the clamped zoom, so at a limit the ratio is 1 and the pan stays put. On an
        // 800 wide canvas with no pan, an anchor at x 600 is 200 from the centre; a ratio of 1.25
        // would carry its point to 250, so the pan becomes -50.
        const double ratio = image_zoom_ / before;
        const double from_centre_x = anchor->x() - cw / 2.0 - pan_x_;
        const double from_centre_y = anchor->y() - ch / 2.0 - pan_y_;
        pan_x_ -= from_centre_x * (ratio - 1.0);
        pan_y_ -= from_centre_y * (ratio - 1.0);
    }
    redraw_image();
}

bool PreviewCanvas::on_wheel(QPointF position, int angle_delta, Qt::KeyboardModifiers modifiers)
{
    if (!(modifiers & Qt::ControlModifier) || source_image_.isNull()) return false;
    // One notch of a wheel is 120; touchpads send smaller steps.
    if (angle_delta != 0) change_zoom(std::pow(ZOOM_IN, angle_delta / 120.0), position);
    return true;
}

bool PreviewCanvas::on_key(const QKeyEvent& event)
{
    if (source_image_.isNull() || !(event.modifiers() & Qt::ControlModifier)) return false;
    switch (event.key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:  // "+" without Shift on many layouts
        change_zoom(ZOOM_IN);
        return true;
    case Qt::Key_Minus:
        change_zoom(ZOOM_OUT);
        return true;
    case Qt::Key_0:
        fit();
        return true;
    default:
        return false;
    }
}

void PreviewCanvas::fit()
{
    fit_mode_ = true;
    reset_pan();
    redraw_image();
}

// Never enlarges: a 1600x900 image on an 800x600 canvas gets 0.5, a 200x100 one gets 1. The source
// image must not be null, since its size is the divisor.
double PreviewCanvas::fitted_scale() const
{
    const double cw = std::max(1, width()), ch = std::max(1, height());
    return std::min({cw / source_image_.width(), ch / source_image_.height(), 1.0});
}

void PreviewCanvas::redraw_image()
{
    if (source_image_.isNull() || !isVisible()) return;
    double scale = image_zoom_;
    if (fit_mode_) {
        scale = fitted_scale();
        image_zoom_ = scale;
    }
    // Truncation could give zero for a thin image, so each side keeps at least one pixel.
    const int w = std::max(1, static_cast<int>(source_image_.width() * scale));
    const int h = std::max(1, static_cast<int>(source_image_.height() * scale));
    display_size_ = QSize(w, h);
    if (fit_mode_) {
        reset_pan();
    } else {
        // Needs the new display size set above, and must come before wanted_part, which reads the
        // pan.
        clamp_pan();
    }
    update_cursor();
    const int generation = ++*redraw_generation_;
    // At natural size the image is placed at once without the scaler. The generation was raised
    // first, so an older scaling result cannot replace it.
    if (display_size_ == source_image_.size()) {
        place_picture(source_image_, QRect(QPoint(0, 0), display_size_));
        return;
    }
    // Only the part that can be seen, with a margin for panning, is scaled:
    // memory and time stay bounded whatever the zoom. The part starts and
    // ends on whole source pixels.
    const QRect wanted = wanted_part();
    // Taken from the rounded sizes rather than from scale, so the source's full width and height
    // map exactly onto w and h.
    const double sx = double(w) / source_image_.width(), sy = double(h) / source_image_.height();
    // Rounds outwards to whole source pixels. At a factor of 2.5, a wanted left of 301 gives
    // source column 120, which lands at 300. QRect's right() is the last pixel inside, hence the
    // +1 here and the -1 when part is built.
    const int x0 = std::max(0, int(std::floor(wanted.left() / sx)));
    const int y0 = std::max(0, int(std::floor(wanted.top() / sy)));
    const int x1 = std::min(source_image_.width(), int(std::ceil((wanted.right() + 1) / sx)));
    const int y1 = std::min(source_image_.height(), int(std::ceil((wanted.bottom() + 1) / sy)));
    const QRect from(x0, y0, x1 - x0, y1 - y0);
    const QRect part(QPoint(int(std::lround(x0 * sx)), int(std::lround(y0 * sy))),
                     QPoint(int(std::lround(x1 * sx)) - 1, int(std::lround(y1 * sy)) - 1));
    // Until the rescaled picture arrives the previous one stays in view.
    scaler_([source = source_image_, from, size = part.size(), generation, latest = redraw_generation_] {
                // Work already overtaken returns an empty image instead of scaling. The lambda
                // holds copies and the counter's pointer, not the canvas itself.
                return generation == *latest ? lanczos_resize(source.copy(from), size.width(), size.height()) : QImage();
            },
            [this, generation, part](const QImage& photo) {
                // Checked again because a newer redraw may have begun during the scaling; this
                // also keeps out the empty image of overtaken work.
                if (generation == *redraw_generation_) place_picture(photo, part);
            });
}

QRect PreviewCanvas::seen_part() const
{
    // The canvas in the zoomed picture's pixels, by the pan of the moment.
    const int cw = std::max(1, width()), ch = std::max(1, height());
    // A picture 2000 wide on an 800 wide canvas with a pan of 100 is seen from x 500. A picture
    // narrower than the canvas gives a negative start, which the intersection trims.
    const QRect seen(int(std::floor((display_size_.width() - cw) / 2.0 - pan_x_)),
                     int(std::floor((display_size_.height() - ch) / 2.0 - pan_y_)), cw, ch);
    return seen.intersected(QRect(QPoint(0, 0), display_size_));
}

QRect PreviewCanvas::wanted_part() const
{
    const int cw = std::max(1, width()), ch = std::max(1, height());
    // Adds half a canvas on each side, so at most about twice the canvas's width and height is
    // scaled.
    return seen_part().adjusted(-cw / 2, -ch / 2, cw / 2, ch / 2).intersected(QRect(QPoint(0, 0), display_size_));
}

void PreviewCanvas::place_picture(const QImage& photo, const QRect& part)
{
    // Placed by the pan of the moment: a drag may have happened meanwhile.
    drawn_part_ = part;
    const double cw = std::max(1, width()), ch = std::max(1, height());
    const QPointF origin(cw / 2.0 + pan_x_ - display_size_.width() / 2.0,
                         ch / 2.0 + pan_y_ - display_size_.height() / 2.0);
    // The pixmap covers just the scaled part and is placed by its centre, while the frame goes
    // round the whole page.
    set_picture(photo, origin + QPointF(part.x() + photo.width() / 2.0, part.y() + photo.height() / 2.0),
                page_ ? std::optional<QRectF>(QRectF(origin, QSizeF(display_size_))) : std::nullopt);
}

bool PreviewCanvas::can_pan() const
{
    return !fit_mode_ && !source_image_.isNull() &&
           (display_size_.width() > width() || display_size_.height() > height());
}

// A side that fits is centred; a larger one may move by half its excess. With 1000 shown in 800,
// the pan stays within -100 and 100, so no gap opens at an edge.
void PreviewCanvas::clamp_pan()
{
    const auto clamp_axis = [](double offset, int shown, int room) {
        if (shown <= room) return 0.0;
        const double limit = (shown - room) / 2.0;
        return std::clamp(offset, -limit, limit);
    };
    pan_x_ = clamp_axis(pan_x_, display_size_.width(), width());
    pan_y_ = clamp_axis(pan_y_, display_size_.height(), height());
}

void PreviewCanvas::reset_pan()
{
    pan_x_ = 0.0;
    pan_y_ = 0.0;
    // Ends a drag under way, whose last position belongs to the old pan.
    drag_last_.reset();
}

void PreviewCanvas::update_cursor()
{
    if (can_pan()) {
        setCursor(Qt::SizeAllCursor);
    } else {
        unsetCursor();
    }
}

void PreviewCanvas::on_press(QPoint position)
{
    // Without a stored position, the moves that follow are ignored by on_drag.
    if (!can_pan()) return;
    drag_last_ = position;
    setCursor(Qt::SizeAllCursor);
}

void PreviewCanvas::on_drag(QPoint position)
{
    if (!drag_last_ || !has_picture()) return;
    const double before_x = pan_x_, before_y = pan_y_;
    pan_x_ += position.x() - drag_last_->x();
    pan_y_ += position.y() - drag_last_->y();
    drag_last_ = position;
    clamp_pan();
    // Moves by the change left after clamping, not by the mouse's step: with a limit of 100, a pan
    // of 90 and a step of 30 move the picture by 10.
    move_picture(QPointF(pan_x_ - before_x, pan_y_ - before_y));
    // Dragged past the margin that was scaled: the part now in view is.
    if (!drawn_part_.contains(seen_part())) redraw_image();
}

void PreviewCanvas::on_release()
{
    drag_last_.reset();
    update_cursor();
}

}  // namespace tarnfold
