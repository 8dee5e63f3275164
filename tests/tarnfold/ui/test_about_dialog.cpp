// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/about_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tarnfold/i18n.h"
#include "tarnfold/package.h"
#include "tarnfold/ui/licences_dialog.h"
#include "tarnfold/ui/theme.h"

namespace tarnfold {
namespace {

using testing::LogCapture;
using testing::TempDir;

// A private home for the settings file, set before the first use of the
// localisation service, and one themed application.
class AboutEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The folder must exist before its path can go into HOME. setenv copies the string, so the
        // temporary behind c_str() only has to last for the call.
        home_ = std::make_unique<TempDir>();
        ::setenv("HOME", home_->path().c_str(), 1);
        // QApplication takes argc by reference and goes on using argv, so both are members that
        // outlive it and not locals of SetUp.
        app_ = std::make_unique<QApplication>(argc_, argv_);
        apply_theme(nullptr);
    }
    void TearDown() override
    {
        // The application ends while the folder named by HOME still exists. Doing it in TearDown
        // also ends it before main returns.
        app_.reset();
        home_.reset();
    }

private:
    int argc_ = 1;
    // Writable storage, because argv holds char* and not const char*. The name takes 17 characters
    // and its terminator, which fit in the 20.
    char arg0_[20] = "test_about_dialog";
    // Ends with a null pointer like the argv of main; argc_ counts only the entry before it.
    char* argv_[2] = {arg0_, nullptr};
    std::unique_ptr<TempDir> home_;
    std::unique_ptr<QApplication> app_;
};

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, and the pointer is kept only to have something to
// initialise.
[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new AboutEnvironment);

// The locale belongs to the whole process, so it is put back to English on both sides of a test,
// also when an ASSERT ends the test early.
class About : public ::testing::Test {
protected:
    void SetUp() override { get_i18n().set_locale("en"); }
    void TearDown() override { get_i18n().set_locale("en"); }

    // A missing label gives a text such as "(no label body)", so the comparison fails with the
    // name in its message instead of reading through a null pointer.
    static QString text(const QWidget& parent, const char* name)
    {
        const auto* label = parent.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("(no label %1)").arg(QString::fromLatin1(name));
    }
    // Gives null when no view has that name; unlike text(), it puts no explanation in its place.
    static QPlainTextEdit* view(const QWidget& parent, const char* name)
    {
        return parent.findChild<QPlainTextEdit*>(QString::fromLatin1(name));
    }
};

TEST_F(About, LicenceAndSourceLinesInEachLanguage)
{
    struct Case {
        const char* locale;
        const char* licence;
        const char* source;
    };
    // The source entries stop at the trailing blank, since the address is appended from
    // source_url() when comparing.
    const Case cases[] = {
        {"en", "Licence AGPL-3.0-or-later: free software, with no warranty.", "Source code of this version: "},
        {"es", "Licencia AGPL-3.0-or-later: software libre, sin garantía.", "Código fuente de esta versión: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Set before the dialog is built: its texts are read straight after construction, with no
        // refresh in between.
        get_i18n().set_locale(c.locale);
        AboutDialog about(nullptr);
        EXPECT_EQ(about.windowTitle(), get_i18n().tq("header.aboutTitle"));
        // The first line, name and version, is expected to be the same in both languages.
        EXPECT_TRUE(text(about, "body").startsWith(QStringLiteral("Pollenwick 1.0.0\n")));
        EXPECT_EQ(text(about, "licence"), QString::fromUtf8(c.licence));
        EXPECT_EQ(text(about, "source"), QString::fromUtf8(c.source) + QString::fromUtf8(source_url()));
        const auto* button = about.findChild<QPushButton*>(QStringLiteral("licences"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), get_i18n().tq("header.licences"));
    }
}

TEST_F(About, LicencesButtonShowsTheLicenceAndTheNotices)
{
    AboutDialog about(nullptr);
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    QTest::mouseClick(about.findChild<QPushButton*>(QStringLiteral("licences")), Qt::LeftButton);

    // Found below the about box, so the licences window has to be its child.
    auto* licences = about.findChild<QDialog*>(QStringLiteral("licencesDialog"));
    ASSERT_NE(licences, nullptr);
    EXPECT_TRUE(licences->isVisible());
    EXPECT_EQ(licences->windowTitle(), QStringLiteral("Licences of Pollenwick"));
    const auto* tabs = licences->findChild<QTabWidget*>(QStringLiteral("licenceTabs"));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Licence"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Third-party notices"));

    // The texts of the source tree, as the tests run from the build folder.
    QPlainTextEdit* licence = view(*licences, "licenceText");
    QPlainTextEdit* notices = view(*licences, "noticesText");
    ASSERT_TRUE(licence && notices);
    EXPECT_TRUE(licence->isReadOnly());
    EXPECT_TRUE(licence->toPlainText().contains(QStringLiteral("GNU AFFERO GENERAL PUBLIC LICENSE")));
    // One phrase from the title and one from the end of the terms, so a text cut short would be
    // noticed.
    EXPECT_TRUE(licence->toPlainText().contains(QStringLiteral("END OF TERMS AND CONDITIONS")));
    EXPECT_TRUE(notices->toPlainText().contains(QStringLiteral("MuPDF")));
    EXPECT_TRUE(notices->toPlainText().contains(QStringLiteral("OpenSSL")));

    // Asked again, the same window comes forward.
    licences->reject();
    QTest::mouseClick(about.findChild<QPushButton*>(QStringLiteral("licences")), Qt::LeftButton);
    // The count rules out a second window, and the old pointer being visible again shows that the
    // rejected one was reused.
    EXPECT_EQ(about.findChildren<QDialog*>(QStringLiteral("licencesDialog")).size(), 1);
    EXPECT_TRUE(licences->isVisible());
}

TEST_F(About, MissingFilesAreSaidInTheirTabsAndLogged)
{
    get_i18n().set_locale("es");
    TempDir empty;
    // Has to start before the dialog is built, because the two warnings are logged during its
    // construction.
    LogCapture log;
    // A build-tree layout whose source tree has neither file.
    LicencesDialog licences(nullptr, {empty.path() / "src" / "tarnfold", {}});
    EXPECT_EQ(view(licences, "licenceText")->toPlainText(),
              QStringLiteral("No se pudo leer el archivo COPYING."));
    EXPECT_EQ(view(licences, "noticesText")->toPlainText(),
              QStringLiteral("No se pudo leer el archivo THIRD-PARTY-NOTICES."));
    const auto messages = log.messages("tarnfold.ui.licences_dialog");
    // An ASSERT, since the lines after it index both entries. Their order is fixed too: COPYING
    // first, then the notices.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], QStringLiteral("No se pudo leer COPYING junto al programa"));
    EXPECT_EQ(messages[1], QStringLiteral("No se pudo leer THIRD-PARTY-NOTICES junto al programa"));
}

}  // namespace
}  // namespace tarnfold
