// SPDX-License-Identifier: AGPL-3.0-or-later
#ifdef _WIN32

#include "tarnfold/platform/display_sleep.h"

#include <windows.h>

#include <QLoggingCategory>

namespace tarnfold {

namespace {

// Keeps the display and the system awake through the thread execution state. A flag records
// whether a request is held, so repeated calls change nothing, and the destructor withdraws a
// request still held, which has to happen on the thread that made it.
Q_LOGGING_CATEGORY(lc, "tarnfold.platform.display_sleep", QtInfoMsg)

// The request belongs to the calling thread and lasts until that thread
// changes it again or ends.
class ExecutionStateBlocker final : public DisplaySleepBlocker {
public:
    ~ExecutionStateBlocker() override { release(); }

    void block(const QString&) override
    {
        if (blocked_) return;
        // Without ES_CONTINUOUS the call would only reset the idle timers once. Zero means
        // failure, since success returns the previous state.
        if (SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) == 0) {
            if (!warned_) {
                warned_ = true;
                qCWarning(lc).noquote() << QStringLiteral("No se pudo impedir que la pantalla se apague");
            }
            return;
        }
        blocked_ = true;
    }

    void release() override
    {
        if (!blocked_) return;
        // On its own, ES_CONTINUOUS clears the display and system requests made in block().
        SetThreadExecutionState(ES_CONTINUOUS);
        blocked_ = false;
    }

private:
    bool blocked_ = false;
    bool warned_ = false;
};

}  // namespace

std::unique_ptr<DisplaySleepBlocker> make_display_sleep_blocker()
{
    return std::make_unique<ExecutionStateBlocker>();
}

}  // namespace tarnfold

#endif
