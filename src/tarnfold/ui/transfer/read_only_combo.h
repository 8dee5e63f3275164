// SPDX-License-Identifier: AGPL-3.0-or-later
// A read-only selector whose options are re-read in the current language
// each time its list opens.
#pragma once

#include <QComboBox>
#include <QString>

#include <functional>

namespace tarnfold {

class ReadOnlyCombo : public QComboBox {
public:
    ReadOnlyCombo(QWidget* parent, std::function<void()> before_popup);

    void showPopup() override;

    // What the closed box shows instead of the chosen option's text, whose
    // remark is for the list only; empty shows that text.
    void set_shown_text(const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<void()> before_popup_;
    QString shown_;
};

}  // namespace tarnfold
