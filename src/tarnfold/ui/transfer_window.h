// The transfer screen. For now a plain screen with the file name and a
// Cancel button that returns to the home screen.
#pragma once

#include <QWidget>

#include <functional>

#include "tarnfold/models/transfer.h"

class QLabel;
class QPushButton;

namespace tarnfold {

class AppHeader;
class TarnfoldApp;

class TransferWindow : public QWidget {
public:
    TransferWindow(QWidget* parent, TarnfoldApp& app, const Transfer& transfer, std::function<void()> on_exit);

    // Stops everything that runs on its own; safe to call twice.
    void shutdown();
    void refresh_texts();

private:
    void cancel();

    TarnfoldApp& app_;
    Transfer transfer_;  // a copy: the root may drop its record before this screen is deleted
    std::function<void()> on_exit_;
    AppHeader* header_ = nullptr;
    QLabel* name_label_ = nullptr;
    QLabel* id_label_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
};

}  // namespace tarnfold
