// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/test_fonts.h"

#include <QFont>
#include <QFontInfo>

#include <cstdlib>
#include <filesystem>

namespace tarnfold::testing {

namespace {

namespace fs = std::filesystem;

// Points fontconfig at a known configuration, then checks that Qt resolved the sans font to the
// matching family. Both steps share the table below and FONTCONFIG_FILE, the second reading what
// the first or the caller set.
struct Config {
    const char* file;
    const char* family;
    const char* package;
};

// The first entry is the default that pin_test_fonts() uses.
constexpr Config CONFIGS[] = {
    {"dejavu.conf", "DejaVu Sans", "fonts-dejavu-core"},
    {"nimbus.conf", "Nimbus Sans", "fonts-urw-base35"},
};

}  // namespace

void pin_test_fonts()
{
    const fs::path dejavu = fs::path(POLLENWICK_TEST_FONTS_DIR) / CONFIGS[0].file;
    ::setenv("FONTCONFIG_FILE", dejavu.c_str(), 0);
}

std::string test_font_problem()
{
    const char* chosen = std::getenv("FONTCONFIG_FILE");
    if (!chosen) return {};
    const std::string name = fs::path(chosen).filename().string();
    // Only the file name counts: /any/nimbus.conf expects Nimbus Sans.
    for (const Config& config : CONFIGS) {
        if (name != config.file) continue;
        // The family the application asks for on Linux.
        const QString found = QFontInfo(QFont(QStringLiteral("Helvetica"))).family();
        // A prefix is enough, so "Nimbus Sans L" would pass too.
        if (found.startsWith(QLatin1String(config.family))) return {};
        return std::string("the tests' font ") + config.family + " is missing (Debian's " + config.package +
               "); Qt found " + found.toStdString();
    }
    return {};  // someone's own configuration
}

}  // namespace tarnfold::testing
