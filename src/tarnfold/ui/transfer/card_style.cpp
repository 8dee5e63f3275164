// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/card_style.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "tarnfold/ui/theme.h"

namespace tarnfold {

// Helpers that build the look of the transfer cards by setting a style sheet on each widget, which
// takes its colours from the palette constants or the caller. The widgets made here belong to the
// parent passed in, so callers need not delete them.
QLabel* make_label(QWidget* parent, const char* name, const QString& family, double points, bool bold,
                   const char* colour, const char* background)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(theme_font(family, points, bold));
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }")
                             .arg(QLatin1String(colour), QLatin1String(background)));
    return label;
}

// The rule selects on the object name, so the border stays on the card and is not repeated on its
// child widgets.
void style_card(QFrame* card, const char* name)
{
    card->setObjectName(QString::fromLatin1(name));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; }")
                            .arg(QLatin1String(name), QLatin1String(SURFACE), QLatin1String(BORDER)));
}

void on_surface(QWidget* widget)
{
    widget->setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(SURFACE)));
}

QWidget* boxed(QWidget* parent, QWidget* inner, const QMargins& margins)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    // From here `box` owns `inner`, whatever parent it was created with.
    inner->setParent(box);
    layout->addWidget(inner);
    return box;
}

}  // namespace tarnfold
