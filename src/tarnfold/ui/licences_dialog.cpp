// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/licences_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTabWidget>
#include <QVBoxLayout>

#include "tarnfold/i18n.h"
#include "tarnfold/package.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Builds a dialog with two read-only text tabs and a Close button. The constructor loads each text
// through legal_text(), puts it in a fixed-width view from text_view(), and then sizes the dialog
// from the font of the first view. A text that cannot be read leaves a message in its tab, so the
// dialog opens either way.
Q_LOGGING_CATEGORY(lc, "tarnfold.ui.licences_dialog", QtInfoMsg)

// The text area fits the 80 columns the texts are written in, and the
// dialog's margins, tabs and buttons come on top of it.
constexpr int TEXT_COLUMNS = 82;
constexpr int TEXT_LINES = 40;
constexpr int TEXT_MARGIN = 8;
constexpr int FRAME_WIDTH = 64;
constexpr int FRAME_HEIGHT = 112;

// The file's text, or a line saying it could not be read.
QString legal_text(const char* name, const AssetLocations& locations)
{
    const auto path = legal_file_path(name, locations);
    QFile file(qstr(path));
    // An empty path and a file that fails to open end the same way: a warning in the log and a
    // translated line in place of the text.
    if (path.empty() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lc).noquote() << QStringLiteral("No se pudo leer %1 junto al programa").arg(qstr(name));
        return get_i18n().tq("header.legalFileMissing", {{"file", name}});
    }
    return QString::fromUtf8(file.readAll());
}

QPlainTextEdit* text_view(QWidget* parent, const char* name, const QString& text)
{
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setReadOnly(true);
    // Every character has the same width in this font, which is what lets the constructor work out
    // the dialog's width from a single letter.
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->document()->setDocumentMargin(TEXT_MARGIN);
    view->setPlainText(text);
    return view;
}

}  // namespace

LicencesDialog::LicencesDialog(QWidget* parent, const AssetLocations& locations) : QDialog(parent)
{
    auto& i18n = get_i18n();
    setObjectName(QStringLiteral("licencesDialog"));
    setWindowTitle(i18n.tq("header.licencesTitle", {{"name", APP_NAME}}));

    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("licenceTabs"));
    QPlainTextEdit* licence = text_view(tabs, "licenceText", legal_text(LICENCE_FILE_NAME, locations));
    tabs->addTab(licence, i18n.tq("header.licenceTab"));
    tabs->addTab(text_view(tabs, "noticesText", legal_text(NOTICES_FILE_NAME, locations)),
                 i18n.tq("header.noticesTab"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("close"));
    // Close has the reject role, so the button box reports it through rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);

    const QFontMetrics metrics(licence->font());
    QSize size(metrics.horizontalAdvance(QLatin1Char('M')) * TEXT_COLUMNS + FRAME_WIDTH,
               metrics.lineSpacing() * TEXT_LINES + FRAME_HEIGHT);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Each side is capped on its own: an available area of 1366 by 728 allows 1229 by 655, so
        // 720 by 752 becomes 720 by 655.
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    }
    resize(size);
}

}  // namespace tarnfold
