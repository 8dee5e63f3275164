// SPDX-License-Identifier: AGPL-3.0-or-later
// pollenwick-startup-bare: the yardstick of pollenwick-startup-app, a Qt
// Widgets window and nothing else, ended as soon as it is first painted.
// Time both from outside, interleaved, under an X server:
//
//   farm-bench --pin 0 --vs build/bench/pollenwick-startup-bare -- build/bench/pollenwick-startup-app
#include <QApplication>
#include <QWidget>

#include "first_paint.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Pollenwick"));
    window.resize(1100, 720);
    pollenwick_startup::exit_on_first_paint(window);
    window.show();
    return app.exec();
}
