// SPDX-License-Identifier: AGPL-3.0-or-later
// Shows the preview of one file: a status line, a zoomable and pannable
// picture with a toolbar for PDF pages or image zoom, a text view or a
// ten-column table, and, on the home screen, the file's details card below.
// It computes nothing: its owner asks the preview service (request_preview
// below) and the results are handed over; the panel only calls back when the
// user turns a PDF page.
#pragma once

#include <QFrame>
#include <QPointF>
#include <QSize>

#include <functional>
#include <optional>

#include "tarnfold/models/file_item.h"
#include "tarnfold/models/preview_result.h"
#include "tarnfold/ui/preview_canvas.h"
#include "tarnfold/utils/worker_pool.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QTreeWidget;

namespace tarnfold {

class FileInfoPanel;
class PreviewService;

class PreviewPanel : public QFrame {
public:
    // The owner's action for another PDF page: the current item, the wanted
    // page (from 0) and the zoom of the page shown.
    using PdfRequestFn = std::function<void(const FileItem& item, int page, double zoom)>;
    using ScheduleFn = PreviewCanvas::ScheduleFn;
    using ScalerFn = PreviewCanvas::ScalerFn;

    PreviewPanel(QWidget* parent, const QString& font_family, PdfRequestFn on_pdf_request, bool show_info = true);

    void show_empty();
    void show_loading(const FileItem& item);
    // Owners pass only results that the service still delivers.
    void show_result(const FileItem& item, const PreviewResult& result);
    void refresh_texts();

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
    double image_zoom() const { return canvas_->image_zoom(); }
    bool fit_mode() const { return canvas_->fit_mode(); }
    QPointF pan() const { return canvas_->pan(); }
    QSize display_size() const { return canvas_->display_size(); }
    FileInfoPanel* info_panel() const { return info_; }

private:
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

    QString font_family_;
    PdfRequestFn on_pdf_request_;
    bool show_info_;
    std::optional<FileItem> item_;
    std::optional<PreviewResult> result_;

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
    // Rescales pictures; last, so its thread is gone before the rest.
    WorkerPool scaler_{1, "preview-scale"};
};

// Shows `item` loading in `panel` and asks `previews` for it; the result is
// shown only while it is the latest request.
void request_preview(PreviewPanel& panel, PreviewService& previews, const FileItem& item, int page, double zoom);

}  // namespace tarnfold
