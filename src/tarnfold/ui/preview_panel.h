// SPDX-License-Identifier: AGPL-3.0-or-later
// Shows the preview of one file: a status line, a zoomable and pannable
// picture with a toolbar for PDF pages or image zoom, a text view or a
// ten-column table, and, on the home screen, the file's details card below.
// It computes nothing: its owner asks the preview service (request_preview
// below) and the results are handed over; the panel only calls back when the
// user turns a PDF page.
#pragma once

#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QSize>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "tarnfold/models/file_item.h"
#include "tarnfold/models/preview_result.h"

class QGridLayout;
class QKeyEvent;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QTreeWidget;

namespace tarnfold {

class FileInfoPanel;
class PreviewCanvas;
class PreviewService;

class PreviewPanel : public QFrame {
public:
    // The owner's action for another PDF page: the current item, the wanted
    // page (from 0) and the zoom of the page shown.
    using PdfRequestFn = std::function<void(const FileItem& item, int page, double zoom)>;
    // Runs a function once, after a delay in milliseconds, on the UI thread.
    using ScheduleFn = std::function<void(int delay_ms, std::function<void()> task)>;

    static constexpr double MIN_DISPLAY_ZOOM = 0.2;
    static constexpr double MAX_DISPLAY_ZOOM = 8.0;

    PreviewPanel(QWidget* parent, const QString& font_family, PdfRequestFn on_pdf_request, bool show_info = true);

    void show_empty();
    void show_loading(const FileItem& item);
    // Owners pass only results that the service still delivers.
    void show_result(const FileItem& item, const PreviewResult& result);
    void refresh_texts();

    // Runs `work` away from the UI thread, then `done` with its picture on
    // the UI thread.
    using ScalerFn = std::function<void(std::function<QImage()> work, std::function<void(QImage)> done)>;

    // The one-shot timer of the deferred first draw of a picture; by default
    // a timer on this panel. Tests run the draws when they choose.
    void set_schedule(ScheduleFn schedule);
    // How pictures are rescaled: by default on a pool thread, since a
    // Lanczos pass over a 2000-pixel picture takes longer than a frame.
    // Tests rescale at once.
    void set_scaler(ScalerFn scaler);

    // State, for the owners and tests.
    const std::optional<FileItem>& item() const { return item_; }
    const std::optional<PreviewResult>& result() const { return result_; }
    double image_zoom() const { return image_zoom_; }
    bool fit_mode() const { return fit_mode_; }
    QPointF pan() const { return {pan_x_, pan_y_}; }
    QSize display_size() const { return display_size_; }
    FileInfoPanel* info_panel() const { return info_; }

private:
    friend class PreviewCanvas;

    enum class Toolbar { Pdf, Image };

    void show_pdf();
    void show_image();
    void show_text(const QString& content, bool fixed_pitch = false);
    void show_table(const PreviewTable& rows);
    void show_status(const QString& message);
    void show_canvas_image(const QImage& image);
    void place(QWidget* host);
    void clear_toolbar();
    void build_toolbar(Toolbar kind);

    void change_pdf_page(int delta);
    // Zooms by `factor`, keeping the picture's point under `anchor` (canvas
    // coordinates; the canvas centre when absent) where it is.
    void change_zoom(double factor, std::optional<QPointF> anchor = std::nullopt);
    void fit();
    void redraw_image();
    void place_picture(const QImage& photo, const QRect& part);
    // What the canvas shows of the zoomed picture, in its pixels.
    QRect seen_part() const;
    // The part of the zoomed picture worth scaling: what the canvas shows
    // and half a canvas around it for panning.
    QRect wanted_part() const;

    bool can_pan() const;
    void clamp_pan();
    void reset_pan();
    void update_cursor();
    double fitted_scale() const;

    void on_press(QPoint position);
    void on_drag(QPoint position);
    void on_release();
    // Ctrl with the wheel and Ctrl++, Ctrl+− and Ctrl+0 on the canvas;
    // true when the event was a zoom.
    bool on_wheel(QPointF position, int angle_delta, Qt::KeyboardModifiers modifiers);
    bool on_key(const QKeyEvent& event);

    QString font_family_;
    PdfRequestFn on_pdf_request_;
    bool show_info_;
    std::optional<FileItem> item_;
    std::optional<PreviewResult> result_;
    QImage source_image_;
    double image_zoom_ = 1.0;
    bool fit_mode_ = true;
    double pan_x_ = 0.0;
    double pan_y_ = 0.0;
    std::optional<QPoint> drag_last_;
    QSize display_size_{0, 0};
    QRect drawn_part_;  // the part of the zoomed picture on the canvas
    ScheduleFn schedule_;
    ScalerFn scaler_;
    // Rescaled pictures of an earlier redraw are dropped when they arrive.
    // Bumped by every redraw; shared with the pool, where a rescale that is
    // no longer wanted (a resize drag asks for many) is skipped.
    std::shared_ptr<std::atomic<int>> redraw_generation_ = std::make_shared<std::atomic<int>>(0);

    QFrame* card_;
    QWidget* toolbar_;
    QHBoxLayout* toolbar_layout_;
    QGridLayout* card_layout_;
    QLabel* status_;
    PreviewCanvas* canvas_;
    QPlainTextEdit* text_;
    QTreeWidget* table_;
    // Hosts give each view its margin inside the card's row 1.
    QWidget* status_host_;
    QWidget* canvas_host_;
    QWidget* text_host_;
    QWidget* table_host_;
    FileInfoPanel* info_ = nullptr;
};

// Shows `item` loading in `panel` and asks `previews` for it; the result is
// shown only while it is the latest request.
void request_preview(PreviewPanel& panel, PreviewService& previews, const FileItem& item, int page, double zoom);

}  // namespace tarnfold
