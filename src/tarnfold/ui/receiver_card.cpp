// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/receiver_card.h"

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "tarnfold/i18n.h"
#include "tarnfold/palette.h"
#include "tarnfold/playback/qr_service.h"
#include "tarnfold/ui/theme.h"

namespace tarnfold {

namespace {

// About 150 pixels across: small beside the preview, large enough for a
// camera app at arm's length. Never under 3 pixels a module, so a long
// address grows the code instead of blurring it.
constexpr int CODE_SIDE = 160;
constexpr int MIN_MODULE_PIXELS = 3;
// The card is as wide as the code or the address on one line, within these.
constexpr int MIN_WIDTH = 240;
constexpr int MAX_WIDTH = 320;

// The address's code for a camera app: whole modules of `per_module` pixels
// (times `device_ratio` on screens that have more), quiet zone included.
QImage receiver_code(const QrService& qr, const QString& url, int per_module, qreal device_ratio)
{
    const QByteArray text = url.toUtf8();
    const QImage code = qr.generate_grey(Bytes(text.begin(), text.end()));
    constexpr int source = QrService::MODULE_PIXELS;
    const int modules = code.width() / source;
    const int side = std::max(1, static_cast<int>(std::lround(per_module * device_ratio)));
    QImage image(modules * side, modules * side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < modules; ++y) {
        const uchar* row = code.constScanLine(y * source + source / 2);
        for (int x = 0; x < modules; ++x) {
            if (row[x * source + source / 2] < 128) painter.fillRect(x * side, y * side, side, side, Qt::black);
        }
    }
    painter.end();
    image.setDevicePixelRatio(device_ratio);
    return image;
}

}  // namespace

ReceiverCard::ReceiverCard(QWidget* parent, const QString& font_family, const QrService& qr, const QString& url)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("receiverCard"));
    setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(SURFACE)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const QByteArray text = url.toUtf8();
    const int modules = qr.code_modules(static_cast<std::size_t>(text.size()));
    const int per_module = std::max(MIN_MODULE_PIXELS, CODE_SIDE / modules);
    const int side = modules * per_module;
    const QFont address_font = theme_font(font_family, 12);
    // A usual address on one line; a longer one wraps.
    const int address_width = QFontMetrics(address_font).horizontalAdvance(url) + 4;
    const int width = std::max({MIN_WIDTH, side, std::min(address_width, MAX_WIDTH)});
    setFixedWidth(width);

    code_ = new QLabel(this);
    code_->setObjectName(QStringLiteral("receiverCode"));
    code_->setPixmap(QPixmap::fromImage(receiver_code(qr, url, per_module, devicePixelRatioF())));
    // Never squeezed: a code cut or scaled would not read.
    code_->setFixedSize(side, side);
    code_->setAlignment(Qt::AlignCenter);
    column->addWidget(code_, 0, Qt::AlignHCenter);

    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("receiverHint"));
    hint_->setFont(theme_font(font_family, 12));
    hint_->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(QLatin1String(TEXT)));
    hint_->setWordWrap(true);
    hint_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addSpacing(6);
    column->addWidget(hint_);

    // Selectable, and wrapped inside the address where a line cannot hold it.
    address_ = new QTextEdit(this);
    address_->setObjectName(QStringLiteral("receiverAddress"));
    address_->setReadOnly(true);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    address_->setFrameShape(QFrame::NoFrame);
    address_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    address_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    address_->setFont(address_font);
    address_->setStyleSheet(QStringLiteral("QTextEdit { color: %1; background: %2; border: none; }")
                                .arg(QLatin1String(ACCENT), QLatin1String(SURFACE)));
    QTextDocument* document = address_->document();
    document->setDocumentMargin(0);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
    address_->setPlainText(url);
    address_->setFixedWidth(width);
    document->setTextWidth(width);
    address_->setFixedHeight(static_cast<int>(std::ceil(document->size().height())) + 1);
    column->addSpacing(4);
    column->addWidget(address_);
}

void ReceiverCard::refresh_texts()
{
    hint_->setText(get_i18n().tq("transfer.receiverHint"));
}

}  // namespace tarnfold
