// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/layout_memory.h"

#include <QLoggingCategory>
#include <QWidget>

#include "tarnfold/i18n.h"
#include "tarnfold/playback/playback_layout.h"
#include "tarnfold/ui/message_boxes.h"
#include "tarnfold/utils/logging.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// The transfer screen's category: the choice is made there.
Q_LOGGING_CATEGORY(lc, "tarnfold.ui.transfer_window", QtInfoMsg)

// Whether the user heard this run that a layout could not be saved: a
// folder that became read-only fails every later choice too.
bool& save_notice_given()
{
    static bool given = false;
    return given;
}

}  // namespace

void LayoutMemory::forget_notice_for_tests()
{
    save_notice_given() = false;
}

void LayoutMemory::remember(const PlaybackLayout& layout)
{
    const SettingsFile settings(get_i18n().settings_path());
    try {
        save_playback_layout(settings, layout);
    } catch (const std::exception& error) {
        log_failure(lc(), QtWarningMsg,
                    QStringLiteral("No se pudo guardar la disposición elegida en %1").arg(qstr(settings.path())),
                    error);
        if (save_notice_given()) return;
        save_notice_given() = true;
        auto& i18n = get_i18n();
        show_warning(widget_->window(), i18n.tq("transfer.layoutNotSavedTitle"),
                     i18n.tq("transfer.layoutNotSavedBody", {{"details", error.what()}}));
    }
}

}  // namespace tarnfold
