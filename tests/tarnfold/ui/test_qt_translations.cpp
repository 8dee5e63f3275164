// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/qt_translations.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

#include "support/log_capture.h"
#include "support/widget_app.h"

namespace tarnfold {
namespace {

// Checks that applying a language code changes the texts Qt gives its standard buttons. The checks
// build a new message box after a code is applied and read the labels from it, so the widget
// application installed here must exist before a box is built.
const auto* const app_environment = testing::install_widget_app();

// The texts of a yes/no question's buttons, as a message box shows them.
QStringList yes_no_texts()
{
    QMessageBox box(QMessageBox::Question, "t", "b", QMessageBox::Yes | QMessageBox::No);
    return {box.button(QMessageBox::Yes)->text(), box.button(QMessageBox::No)->text()};
}

TEST(QtTranslations, StandardButtonsSpeakTheInterfaceLanguage)
{
    QtTranslations translations;
    struct Case {
        const char* code;
        QStringList texts;
    };
    // French comes back after English, so a language that was swapped out must take effect a
    // second time.
    const Case cases[] = {
        {"es", {"&Sí", "&No"}},
        {"pt", {"&Sim", "&Não"}},
        {"fr", {"&Oui", "&Non"}},
        {"en", {"&Yes", "&No"}},
        {"fr", {"&Oui", "&Non"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        translations.apply(c.code);
        EXPECT_EQ(yes_no_texts(), c.texts);
    }
}

TEST(QtTranslations, AMissingCatalogKeepsEnglishAndIsLoggedOnce)
{
    testing::LogCapture log;
    {
        // The inner block destroys the translations before the last check, while the log capture,
        // declared outside it, outlives them.
        QtTranslations translations;
        translations.apply("fr");
        translations.apply("xx");  // no such catalog
        EXPECT_EQ(yes_no_texts(), (QStringList{"&Yes", "&No"})) << "French is swapped out, not kept";
        translations.apply("xx");
        EXPECT_EQ(log.messages("tarnfold.ui.qt_translations").size(), 1u);
    }
    EXPECT_EQ(yes_no_texts(), (QStringList{"&Yes", "&No"})) << "nothing stays installed";
}

}  // namespace
}  // namespace tarnfold
