// SPDX-License-Identifier: AGPL-3.0-or-later
#ifdef __APPLE__

#include "tarnfold/platform/display_sleep.h"

#include <IOKit/pwr_mgt/IOPMLib.h>

#include <QLoggingCategory>

namespace tarnfold {

namespace {

// Keeps the display on through an IOKit power assertion, whose ID is the only record that a block
// is held. Creating the assertion stores the ID, releasing it goes back to the null ID, and the
// destructor releases one still held.
Q_LOGGING_CATEGORY(lc, "tarnfold.platform.display_sleep", QtInfoMsg)

class PowerAssertionBlocker final : public DisplaySleepBlocker {
public:
    ~PowerAssertionBlocker() override { release(); }

    void block(const QString& reason) override
    {
        if (assertion_ != kIOPMNullAssertionID) return;
        const CFStringRef name = reason.toCFString();
        const IOReturn result = IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleDisplaySleep,
                                                            kIOPMAssertionLevelOn, name, &assertion_);
        // toCFString() hands over ownership, so the string is released here whether or not the
        // assertion was created.
        CFRelease(name);
        if (result != kIOReturnSuccess) {
            // Keeps a failed call from looking like a held block, so a later block() tries again.
            assertion_ = kIOPMNullAssertionID;
            if (!warned_) {
                warned_ = true;
                qCWarning(lc).noquote() << QStringLiteral("No se pudo impedir que la pantalla se apague");
            }
        }
    }

    void release() override
    {
        if (assertion_ == kIOPMNullAssertionID) return;
        IOPMAssertionRelease(assertion_);
        assertion_ = kIOPMNullAssertionID;
    }

private:
    IOPMAssertionID assertion_ = kIOPMNullAssertionID;
    bool warned_ = false;
};

}  // namespace

std::unique_ptr<DisplaySleepBlocker> make_display_sleep_blocker()
{
    return std::make_unique<PowerAssertionBlocker>();
}

}  // namespace tarnfold

#endif
