// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/file_info_panel.h"

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include "tarnfold/i18n.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/ui/wrapping_label.h"
#include "tarnfold/utils/display_name.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Lays out a heading and a two-column grid of captions and values, then fills it from one file
// item. The two arrays below run parallel to captions_ and values_, so an index means the same
// fact in all four, and fill_values writes by that order. The panel keeps its own copy of the
// item, which lets refresh_texts write the values again in a new language without being handed the
// item once more.
constexpr std::array<const char*, 5> CAPTION_KEYS{"table.name", "table.type", "table.size",
                                                  "table.date", "preview.path"};
// Object names of the rows, after "infoCaption_" and "infoValue_".
constexpr std::array<const char*, 5> ROW_NAMES{"name", "type", "size", "date", "path"};
const QString NONE = QStringLiteral("—");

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
        // The heading has grid row 0, so fact i sits in row i + 1: the path, index 4, lands in row
        // 5.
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
    // An empty row below the last fact takes all spare height, which keeps the facts packed at the
    // top.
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
    // Stored first, because fill_values reads item_ and not the argument.
    item_ = item;
    fill_values();
}

void FileInfoPanel::set_item(const FileItem* item)
{
    // The item is copied, so the pointer need not outlive the call; null clears the card.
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
    // Without an item the values are dashes, which need no translation.
    if (item_) fill_values();
}

void FileInfoPanel::set_captions()
{
    heading_->setText(get_i18n().tq("preview.info"));
    for (std::size_t i = 0; i < CAPTION_KEYS.size(); ++i) {
        // French sets a narrow no-break space before the colon.
        const QString colon = get_i18n().locale() == "fr" ? QStringLiteral("\u202F:") : QStringLiteral(":");
        captions_[i]->setText(get_i18n().tq(CAPTION_KEYS[i]) + colon);
    }
}

void FileInfoPanel::fill_values()
{
    // Needs an item: set_item has just stored one and refresh_texts checks for it.
    const FileItem& item = *item_;
    const auto or_none = [](const QString& text) { return text.isEmpty() ? NONE : text; };
    values_[0]->setText(or_none(display_name(qstr(item.name))));
    values_[1]->setText(or_none(qstr(type_label_for(item.extension))));
    values_[2]->setText(qstr(format_size(item.size)));
    // A time of exactly 0.0 stands for an unknown date and shows the dash.
    values_[3]->setText(item.modified_at == 0.0 ? NONE : qstr(format_modified(item.modified_at)));
    values_[4]->setText(or_none(QDir::toNativeSeparators(qstr(item.path))));
}

}  // namespace tarnfold
