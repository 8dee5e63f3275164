// SPDX-License-Identifier: AGPL-3.0-or-later
// One themed QApplication per widget test binary, with HOME pointing at a
// private folder so that saving the language never touches the real home,
// and the tests' fonts (support/test_fonts.h).
// Include in exactly one file of a test executable and call
// install_widget_app() from a namespace-scope initializer.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "support/qt_print.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_fonts.h"
#include "tarnfold/ui/theme.h"

namespace tarnfold::testing {

class WidgetAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        home_ = std::make_unique<TempDir>();
        home_env_.emplace("HOME", home_->path().string());
        if (!std::getenv("QT_QPA_PLATFORM")) platform_env_.emplace("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "widget_test";
        static char* argv[] = {name, nullptr};
        pin_test_fonts();
        app_ = std::make_unique<QApplication>(argc, argv);
        if (const std::string problem = test_font_problem(); !problem.empty()) GTEST_FAIL() << problem;
        apply_theme(nullptr);
    }

    void TearDown() override
    {
        app_.reset();
        platform_env_.reset();
        home_env_.reset();
        home_.reset();
    }

private:
    std::unique_ptr<TempDir> home_;
    std::optional<ScopedEnv> home_env_;
    std::optional<ScopedEnv> platform_env_;
    std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* install_widget_app()
{
    return ::testing::AddGlobalTestEnvironment(new WidgetAppEnvironment);
}

}  // namespace tarnfold::testing
