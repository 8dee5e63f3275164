// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {
// Keeps at most one Qt translator installed in the application: apply takes the old one out before
// it looks for the next, so a language whose catalog fails to load shows Qt's built-in English
// instead of the previous language.
Q_LOGGING_CATEGORY(lc, "tarnfold.ui.qt_translations", QtInfoMsg)
}

QtTranslations::QtTranslations() = default;

QtTranslations::~QtTranslations()
{
    if (installed_) QCoreApplication::removeTranslator(installed_.get());
}

void QtTranslations::apply(const std::string& code)
{
    if (installed_) {
        QCoreApplication::removeTranslator(installed_.get());
        installed_.reset();
    }
    if (code == "en") return;

    // QLocale("pt") falls back through pt_BR to pt, the files Qt installs.
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(qstr(code)), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        // insert reports true only the first time a code enters the set, so switching back to the
        // same language later returns without a second warning.
        if (reported_missing_.insert(code).second) {
            qCWarning(lc).noquote() << QStringLiteral("Sin traducción de Qt para %1 en %2; sus textos quedan en inglés")
                                           .arg(qstr(code), folder);
        }
        return;
    }
    QCoreApplication::installTranslator(translator.get());
    installed_ = std::move(translator);
}

}  // namespace tarnfold
