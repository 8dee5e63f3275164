// SPDX-License-Identifier: AGPL-3.0-or-later
// The band at the top of both screens: logo, name and subtitle on the left,
// language menu and about button on the right.
#pragma once

#include <QFrame>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace tarnfold {

class AppHeader : public QFrame {
public:
    // Without on_about the about button shows the about box; without
    // on_locale_change a language choice refreshes only this header.
    explicit AppHeader(QWidget* parent, std::function<void()> on_about = {},
                       std::function<void()> on_locale_change = {});

    // Subtitle, language caption and about caption in the current language.
    void refresh_texts();

private:
    void choose_locale(const std::string& code);
    void about();

    std::function<void()> on_about_;
    std::function<void()> on_locale_change_;
    QLabel* subtitle_ = nullptr;
    QPushButton* language_ = nullptr;
    QPushButton* about_ = nullptr;
};

// Opens the about box, modal over `parent`, and returns at once; the box
// deletes itself when closed.
void show_about_dialog(QWidget* parent);

}  // namespace tarnfold
