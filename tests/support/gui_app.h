// SPDX-License-Identifier: AGPL-3.0-or-later
// One QGuiApplication per test binary of the core, for drawing text: the
// font database needs it. Text is drawn with the tests' fonts
// (support/test_fonts.h). Call install_gui_app() from a namespace-scope
// initializer in exactly one file of the executable.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/qt_print.h"
#include "support/test_fonts.h"

namespace tarnfold::testing {

class GuiAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        pin_test_fonts();
        app_ = std::make_unique<QGuiApplication>(argc, argv);
        if (const std::string problem = test_font_problem(); !problem.empty()) GTEST_FAIL() << problem;
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QGuiApplication> app_;
};

inline ::testing::Environment* install_gui_app()
{
    return ::testing::AddGlobalTestEnvironment(new GuiAppEnvironment);
}

}  // namespace tarnfold::testing
