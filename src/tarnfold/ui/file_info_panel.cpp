#include "tarnfold/ui/file_info_panel.h"

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

#include "tarnfold/i18n.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

constexpr std::array<const char*, 5> CAPTION_KEYS{"table.name", "table.type", "table.size",
                                                  "table.date", "preview.path"};
// Object names of the rows, after "infoCaption_" and "infoValue_".
constexpr std::array<const char*, 5> ROW_NAMES{"name", "type", "size", "date", "path"};
const QString NONE = QStringLiteral("—");

// A label whose plain text wraps at word boundaries and, where a word (such
// as a long path) is wider than a line, inside the word; QLabel alone only
// wraps at blanks and lets a path run off the card.
class WrappingLabel : public QLabel {
public:
    explicit WrappingLabel(QWidget* parent) : QLabel(parent)
    {
        setWordWrap(true);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override
    {
        // A layout may offer more width than the label ever takes.
        const QMargins m = contentsMargins();
        return layout_height(std::min(width, maximumWidth()) - m.left() - m.right()) + m.top() + m.bottom();
    }

    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        const int natural = natural_width();
        const int width = std::min(natural, maximumWidth() - m.left() - m.right());
        return {width + m.left() + m.right(), layout_height(width) + m.top() + m.bottom()};
    }

    // Like the wrap width itself, the label does not give up width to a
    // narrower card; it would otherwise need a very tall minimum height.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        QTextLayout layout(text(), font());
        lay_out(layout, area.width());
        layout.draw(&painter, area.topLeft());
    }

private:
    // Returns the height of the laid-out text.
    qreal lay_out(QTextLayout& layout, int width) const
    {
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        const qreal leading = fontMetrics().leading();
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            if (height > 0) height += leading;
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        return height;
    }

    // Measured the way the text is drawn; font metrics round differently and
    // a width a pixel short wraps the last word onto a line nobody sees.
    int natural_width() const
    {
        QTextLayout layout(text(), font());
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal width = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(1e6);
            width = std::max(width, line.naturalTextWidth());
        }
        layout.endLayout();
        return static_cast<int>(std::ceil(width)) + 1;
    }

    int layout_height(int width) const
    {
        QTextLayout layout(text().isEmpty() ? QStringLiteral(" ") : text(), font());
        return static_cast<int>(std::ceil(lay_out(layout, width)));
    }
};

}  // namespace

FileInfoPanel::FileInfoPanel(QWidget* parent) : QFrame(parent)
{
    set_style(this, "TFrame");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);

    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("infoHeading"));
    set_style(heading_, "Heading.TLabel");
    heading_->setContentsMargins(0, 0, 0, 8);
    grid->addWidget(heading_, 0, 0, 1, 2, Qt::AlignLeft | Qt::AlignTop);

    for (std::size_t i = 0; i < CAPTION_KEYS.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        captions_[i] = new QLabel(this);
        captions_[i]->setObjectName(QStringLiteral("infoCaption_") + QLatin1String(ROW_NAMES[i]));
        set_style(captions_[i], "Muted.TLabel");
        captions_[i]->setContentsMargins(0, 2, 10, 2);
        grid->addWidget(captions_[i], row, 0, Qt::AlignLeft | Qt::AlignTop);

        values_[i] = new WrappingLabel(this);
        values_[i]->setObjectName(QStringLiteral("infoValue_") + QLatin1String(ROW_NAMES[i]));
        set_style(values_[i], "Body.TLabel");
        values_[i]->setContentsMargins(0, 2, 0, 2);
        values_[i]->setMaximumWidth(VALUE_WRAP_WIDTH);
        grid->addWidget(values_[i], row, 1, Qt::AlignLeft | Qt::AlignTop);
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(static_cast<int>(CAPTION_KEYS.size()) + 1, 1);

    set_captions();
    clear();
}

void FileInfoPanel::set_item(const std::optional<FileItem>& item)
{
    if (!item) {
        clear();
        return;
    }
    item_ = item;
    fill_values();
}

void FileInfoPanel::set_item(const FileItem* item)
{
    set_item(item ? std::optional<FileItem>(*item) : std::nullopt);
}

void FileInfoPanel::clear()
{
    item_.reset();
    for (QLabel* value : values_) value->setText(NONE);
}

void FileInfoPanel::refresh_texts()
{
    set_captions();
    if (item_) fill_values();
}

void FileInfoPanel::set_captions()
{
    heading_->setText(get_i18n().tq("preview.info"));
    for (std::size_t i = 0; i < CAPTION_KEYS.size(); ++i) {
        captions_[i]->setText(get_i18n().tq(CAPTION_KEYS[i]) + QLatin1Char(':'));
    }
}

void FileInfoPanel::fill_values()
{
    const FileItem& item = *item_;
    const auto or_none = [](const QString& text) { return text.isEmpty() ? NONE : text; };
    values_[0]->setText(or_none(qstr(item.name)));
    values_[1]->setText(or_none(qstr(type_label_for(item.extension))));
    values_[2]->setText(qstr(format_size(item.size)));
    values_[3]->setText(item.modified_at == 0.0 ? NONE : qstr(format_modified(item.modified_at)));
    values_[4]->setText(or_none(QDir::toNativeSeparators(qstr(item.path))));
}

}  // namespace tarnfold
