// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/app_header.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "tarnfold/i18n.h"
#include "tarnfold/package.h"
#include "tarnfold/ui/about_dialog.h"
#include "tarnfold/ui/icons.h"
#include "tarnfold/ui/message_boxes.h"
#include "tarnfold/ui/shortcuts.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/logging.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Builds the strip at the top of the window: logo, name and subtitle on the left, language menu
// and about button on the right. The constructor only creates and places the widgets;
// refresh_texts() fills in the translated texts and can be called again after a language change.
// Choosing a language or pressing the about button runs the owner's callback if one was given, and
// otherwise a default of its own.
Q_LOGGING_CATEGORY(lc, "tarnfold.ui.app_header", QtInfoMsg)

constexpr int LOGO_SIZE = 48;
constexpr int LOGO_GAP = 12;
constexpr int SUBTITLE_GAP = 2;
constexpr int BUTTON_GAP = 8;

QString language_name(const std::string& code)
{
    for (const auto& [known, name] : LANGUAGE_NAMES) {
        if (known == code) return qstr(name);
    }
    // A code missing from the table is shown as it is, so the button never ends up without a text.
    return qstr(code);
}

}  // namespace

// Either callback may be empty. Every widget gets a parent here, so Qt deletes them all with the
// header.
AppHeader::AppHeader(QWidget* parent, std::function<void()> on_about,
                     std::function<void()> on_locale_change)
    : QFrame(parent), on_about_(std::move(on_about)), on_locale_change_(std::move(on_locale_change))
{
    set_style(this, "Header.TFrame");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The left column takes all the spare width, which keeps the buttons at the right edge.
    grid->setColumnStretch(0, 1);

    auto* left = new QWidget(this);
    set_style(left, "Header.TFrame");
    auto* left_row = new QHBoxLayout(left);
    left_row->setContentsMargins(0, 0, 0, 0);
    left_row->setSpacing(0);
    // Without a logo image both the label and its gap are left out, so the texts start at the left
    // edge.
    if (const QImage logo = photo_logo(LOGO_SIZE); !logo.isNull()) {
        auto* image = new QLabel(left);
        image->setObjectName(QStringLiteral("logo"));
        set_style(image, "TLabel");
        image->setPixmap(QPixmap::fromImage(logo));
        image->setFixedSize(LOGO_SIZE, LOGO_SIZE);
        left_row->addWidget(image, 0, Qt::AlignVCenter);
        left_row->addSpacing(LOGO_GAP);
    }
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    // Not kept in a member, unlike the subtitle: the name is not translated, so refresh_texts()
    // has no need of it.
    auto* title = new QLabel(qstr(APP_NAME), left);
    title->setObjectName(QStringLiteral("title"));
    set_style(title, "Title.TLabel");
    texts->addWidget(title, 0, Qt::AlignLeft);
    texts->addSpacing(SUBTITLE_GAP);
    subtitle_ = new QLabel(left);
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    set_style(subtitle_, "Subtitle.TLabel");
    texts->addWidget(subtitle_, 0, Qt::AlignLeft);
    left_row->addLayout(texts);
    grid->addWidget(left, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

    auto* right = new QWidget(this);
    set_style(right, "Header.TFrame");
    auto* right_row = new QHBoxLayout(right);
    right_row->setContentsMargins(0, 0, 0, 0);
    right_row->setSpacing(0);
    language_ = new QPushButton(right);
    language_->setObjectName(QStringLiteral("language"));
    // Made a child of the button because setMenu() does not take ownership of the menu.
    auto* menu = new QMenu(language_);
    menu->setTearOffEnabled(false);
    for (const auto& [code, name] : LANGUAGE_NAMES) {
        QAction* action = menu->addAction(qstr(name));
        action->setData(qstr(code));
        // The code is copied into the lambda, as the action fires long after this loop has ended.
        // With `this` as context, the connection ends with the header.
        connect(action, &QAction::triggered, this, [this, code = code] { choose_locale(code); });
    }
    language_->setMenu(menu);
    right_row->addWidget(language_);
    right_row->addSpacing(BUTTON_GAP);
    about_ = new QPushButton(right);
    about_->setObjectName(QStringLiteral("about"));
    connect(about_, &QPushButton::clicked, this, [this] { about(); });
    right_row->addWidget(about_);
    grid->addWidget(right, 0, 1, Qt::AlignRight | Qt::AlignVCenter);

    // Must come last: it writes to subtitle_, language_ and about_, which have to exist by now.
    refresh_texts();
}

void AppHeader::refresh_texts()
{
    auto& i18n = get_i18n();
    subtitle_->setText(i18n.tq("header.subtitle"));
    language_->setText(language_name(i18n.locale()));
    about_->setText(i18n.tq("header.about"));
    // The tooltip also names the shortcut keys, so it is rebuilt along with the label.
    about_->setToolTip(with_keys(i18n.tq("header.aboutTitle"), about_keys()));
}

void AppHeader::choose_locale(const std::string& code)
{
    auto& i18n = get_i18n();
    try {
        // Throws when the choice cannot be saved; the handler then warns and returns, so neither
        // the callback nor a refresh runs.
        i18n.set_locale(code);
    } catch (const std::exception& error) {
        // The language did not change, so the warning speaks the one on screen.
        log_failure(lc(), QtCriticalMsg,
                    QStringLiteral("No se pudo guardar el idioma %1").arg(qstr(code)), error);
        show_warning(window(), i18n.tq("header.localeErrorTitle"),
                     i18n.tq("header.localeErrorBody", {{"language", language_name(code)}}), qstr(error.what()));
        return;
    }
    // With a callback, this header's own texts are not refreshed here: the callback has to see to
    // it, by calling refresh_texts() or rebuilding the header.
    if (on_locale_change_) on_locale_change_();
    else refresh_texts();
}

void AppHeader::about()
{
    if (on_about_) on_about_();
    else show_about_dialog(this);
}

void show_about_dialog(QWidget* parent)
{
    // On the heap because open() returns at once, while the dialog is still on screen;
    // WA_DeleteOnClose frees it when the user closes it.
    auto* dialog = new AboutDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

}  // namespace tarnfold
