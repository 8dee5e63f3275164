// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/read_only_combo.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace tarnfold {

// Offers a list to choose from without typing, and can draw a text other than the chosen item's.
// That text changes only the painting: the current item stays as it is.
ReadOnlyCombo::ReadOnlyCombo(QWidget* parent, std::function<void()> before_popup)
    : QComboBox(parent), before_popup_(std::move(before_popup))
{
    setEditable(false);
}

void ReadOnlyCombo::showPopup()
{
    if (before_popup_) before_popup_();
    // Counted after the callback, which may have changed the items, so the whole list opens
    // without scrolling.
    setMaxVisibleItems(std::max(1, count()));
    QComboBox::showPopup();
}

void ReadOnlyCombo::set_shown_text(const QString& text)
{
    shown_ = text;
    update();
}

void ReadOnlyCombo::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    if (!shown_.isEmpty()) option.currentText = shown_;
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace tarnfold
