// One QGuiApplication (offscreen unless QT_QPA_PLATFORM says otherwise) for a
// test binary whose code draws text and so needs the font database. Include
// in one file of the binary and call install_gui_app() from a namespace-scope
// initializer.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>

namespace tarnfold::testing {

class GuiAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    QGuiApplication* app_ = nullptr;
};

inline ::testing::Environment* install_gui_app()
{
    return ::testing::AddGlobalTestEnvironment(new GuiAppEnvironment);
}

}  // namespace tarnfold::testing
