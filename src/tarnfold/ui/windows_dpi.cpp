// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/windows_dpi.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnfold {

#ifdef _WIN32

namespace {

template <typename Function>
Function lookup(HMODULE module, const char* name)
{
    if (!module) return nullptr;
    // Through void* so that the FARPROC conversion does not warn.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void configure_windows_dpi()
{
    using SetContext = BOOL(WINAPI*)(HANDLE);
    using SetAwareness = HRESULT(WINAPI*)(int);
    using SetAware = BOOL(WINAPI*)();

    const HMODULE user32 = LoadLibraryW(L"user32.dll");

    // Per-monitor aware, version 2 (Windows 10 1703 and later); -4 is its context handle.
    if (auto set_context = lookup<SetContext>(user32, "SetProcessDpiAwarenessContext")) {
        if (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) return;
    }

    // Per-monitor aware (Windows 8.1). The result is ignored: an "already set"
    // error means some awareness is in force anyway.
    const HMODULE shcore = LoadLibraryW(L"shcore.dll");
    if (auto set_awareness = lookup<SetAwareness>(shcore, "SetProcessDpiAwareness")) {
        set_awareness(2);
        return;
    }

    // System aware, the only choice before Windows 8.1.
    if (auto set_aware = lookup<SetAware>(user32, "SetProcessDPIAware")) set_aware();
}

#else

void configure_windows_dpi() {}

#endif

}  // namespace tarnfold
