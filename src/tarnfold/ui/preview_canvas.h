// SPDX-License-Identifier: AGPL-3.0-or-later
// The picture of a preview: one image, fitted to the canvas or zoomed about
// a point, and panned by dragging without being scaled again. Only the part
// in view, with half a canvas around it, is rescaled, away from the UI thread.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace tarnfold {

class PreviewCanvas : public QWidget {
public:
    // Runs a function once, after a delay in milliseconds, on the UI thread.
    using ScheduleFn = std::function<void(int delay_ms, std::function<void()> task)>;
    // Runs `work` away from the UI thread, then `done` with its picture on
    // the UI thread.
    using ScalerFn = std::function<void(std::function<QImage()> work, std::function<void(QImage)> done)>;

    static constexpr double MIN_DISPLAY_ZOOM = 0.2;
    static constexpr double MAX_DISPLAY_ZOOM = 8.0;
    // One step of the zoom buttons, the keys and a wheel's notch.
    static constexpr double ZOOM_IN = 1.25;
    static constexpr double ZOOM_OUT = 0.8;

    // `schedule` defers the first draw of a picture, `scaler` rescales it.
    PreviewCanvas(ScheduleFn schedule, ScalerFn scaler);

    void set_schedule(ScheduleFn schedule);
    void set_scaler(ScalerFn scaler);

    // Shows `image`, drawn once the canvas has its size; a PDF page is
    // framed, since a white page on the white canvas needs an edge.
    void show_image(const QImage& image, bool page);
    // Drops the picture and whatever rescale is still on its way.
    void clear();
    // Fitted again and centred, as for a file not shown before.
    void reset_zoom();
    void reset_pan();
    // Zooms by `factor`, keeping the picture's point under `anchor` (canvas
    // coordinates; the canvas centre when absent) where it is.
    void change_zoom(double factor, std::optional<QPointF> anchor = std::nullopt);
    void fit();

    double image_zoom() const { return image_zoom_; }
    bool fit_mode() const { return fit_mode_; }
    QPointF pan() const { return {pan_x_, pan_y_}; }
    QSize display_size() const { return display_size_; }

    bool has_picture() const { return !photo_.isNull(); }
    // Top-left corner of the picture, for tests of the placement.
    QPoint picture_origin() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void clear_picture();
    // Places the picture with its centre at `centre`; `page` is where the
    // whole page lies (the picture may be a part of it), framed when set.
    void set_picture(const QImage& image, QPointF centre, std::optional<QRectF> page = std::nullopt);
    void move_picture(QPointF delta);

    void redraw_image();
    void place_picture(const QImage& photo, const QRect& part);
    // What the canvas shows of the zoomed picture, in its pixels.
    QRect seen_part() const;
    // The part of the zoomed picture worth scaling: what the canvas shows
    // and half a canvas around it for panning.
    QRect wanted_part() const;

    bool can_pan() const;
    void clamp_pan();
    void update_cursor();
    double fitted_scale() const;

    void on_press(QPoint position);
    void on_drag(QPoint position);
    void on_release();
    // Ctrl with the wheel and Ctrl++, Ctrl+− and Ctrl+0 on the canvas;
    // true when the event was a zoom.
    bool on_wheel(QPointF position, int angle_delta, Qt::KeyboardModifiers modifiers);
    bool on_key(const QKeyEvent& event);

    ScheduleFn schedule_;
    ScalerFn scaler_;
    QImage source_image_;
    bool page_ = false;
    double image_zoom_ = 1.0;
    bool fit_mode_ = true;
    double pan_x_ = 0.0;
    double pan_y_ = 0.0;
    std::optional<QPoint> drag_last_;
    QSize display_size_{0, 0};
    QRect drawn_part_;  // the part of the zoomed picture on the canvas
    // Rescaled pictures of an earlier redraw are dropped when they arrive.
    // Bumped by every redraw; shared with the pool, where a rescale that is
    // no longer wanted (a resize drag asks for many) is skipped.
    std::shared_ptr<std::atomic<int>> redraw_generation_ = std::make_shared<std::atomic<int>>(0);

    // What is drawn: a part of the zoomed picture, centred at an offset.
    QPixmap photo_;
    QPointF centre_;
    std::optional<QRectF> frame_;
};

}  // namespace tarnfold
