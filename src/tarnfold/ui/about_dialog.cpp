// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "tarnfold/i18n.h"
#include "tarnfold/package.h"
#include "tarnfold/ui/icons.h"
#include "tarnfold/ui/licences_dialog.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Builds a fixed-size about box: an optional logo beside three selectable texts, with a row of
// buttons below. The constructor reads the texts once in the current language and has no refresh,
// so a later language change reaches only a newly made box. Closing goes through the button box to
// reject, while the licences button leads to show_licences, which makes its window on first use
// and keeps it.
constexpr int LOGO_SIZE = 64;
constexpr int LOGO_GAP = 16;
constexpr int TEXT_WIDTH = 520;
constexpr int LINE_GAP = 8;

// Plain text format shows any markup in a translation or address literally. Wrapping starts on;
// the constructor turns it off for the two labels that must stay on one line.
QLabel* text_label(QWidget* parent, const char* name, const char* style, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    set_style(label, style);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    auto& i18n = get_i18n();
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(i18n.tq("header.aboutTitle"));

    auto* row = new QHBoxLayout;
    row->setSpacing(LOGO_GAP);
    if (const QImage logo = photo_logo(LOGO_SIZE); !logo.isNull()) {
        auto* image = new QLabel(this);
        image->setObjectName(QStringLiteral("logo"));
        set_style(image, "TLabel");
        image->setPixmap(QPixmap::fromImage(logo));
        image->setFixedSize(LOGO_SIZE, LOGO_SIZE);
        row->addWidget(image, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(LINE_GAP);
    QLabel* body = text_label(this, "body", "Body.TLabel",
                              i18n.tq("header.aboutBody", {{"name", APP_NAME},
                                                           {"version", APP_VERSION},
                                                           {"subtitle", i18n.tq("header.subtitle")}}));
    // The licence and the source address keep one line each (an address cut
    // after "https://" reads badly); the description wraps to the wider one.
    QLabel* licence = text_label(this, "licence", "Body.TLabel",
                                 i18n.tq("header.aboutLicence", {{"licence", LICENCE_ID}}));
    QLabel* source = text_label(this, "source", "Muted.TLabel",
                                i18n.tq("header.aboutSource", {{"url", source_url()}}));
    // Wrapping goes off before the widths are measured below: a wrapping label's size hint is not
    // the width of its text on one line.
    licence->setWordWrap(false);
    source->setWordWrap(false);
    // With one-line widths of 300 and 610 the description gets 610; with 300 and 400 it keeps 520.
    body->setFixedWidth(std::max({TEXT_WIDTH, licence->sizeHint().width(), source->sizeHint().width()}));
    texts->addWidget(body);
    texts->addWidget(licence);
    texts->addWidget(source);
    row->addLayout(texts);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* licences = buttons->addButton(i18n.tq("header.licences"), QDialogButtonBox::ActionRole);
    licences->setObjectName(QStringLiteral("licences"));
    // Push buttons in a dialog are auto-default, so this one would take Enter when focused; Enter
    // stays with Close.
    licences->setAutoDefault(false);
    connect(licences, &QPushButton::clicked, this, [this] { show_licences(); });
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("close"));
    close->setDefault(true);
    // The standard Close button has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addSpacing(LINE_GAP);
    layout->addWidget(buttons);
    // The dialog follows its layout's size hint and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void AboutDialog::show_licences()
{
    // One licences window per about box, brought forward when asked again.
    if (!licences_) licences_ = new LicencesDialog(this);
    // The pointer is kept after the window closes, so the object has to survive closing to be
    // opened again here.
    licences_->open();
    licences_->raise();
    licences_->activateWindow();
}

}  // namespace tarnfold
