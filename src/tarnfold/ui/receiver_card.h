// SPDX-License-Identifier: AGPL-3.0-or-later
// The way to the web receiver, beside the idle preview of the transfer
// screen: a small code of its address that a phone's own camera app opens,
// what to do with it, and the address as text to copy.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QTextEdit;

namespace tarnfold {

class QrService;

class ReceiverCard : public QWidget {
public:
    ReceiverCard(QWidget* parent, const QString& font_family, const QrService& qr, const QString& url);

    void refresh_texts();

private:
    QLabel* code_ = nullptr;
    QLabel* hint_ = nullptr;
    QTextEdit* address_ = nullptr;
};

}  // namespace tarnfold
