#pragma once

#include "core/messagetypes.h"
#include "updater/updatelibrary.h"

#include <atomic>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>

namespace wlk::updater {

// The self-update wrapper: configures the update-feed library with the feed,
// the application's details and the update-signature key, starts it, and
// turns the library's shutdown request into LAUNCHER_EXIT for the window.
// One instance per process; it must outlive the library's use of the
// callbacks, so its destructor is where the library is cleaned up.
class Updater {
public:
    // Runs the configuration sequence: feed, details, key (read from
    // `keyFile` as text), both callbacks, init. Throws UpdaterError when the
    // key file cannot be read.
    Updater(LauncherToGuiQueue& launcherToGui, const UpdateLibrary& library, const std::string& keyFile);
    ~Updater(); // win_sparkle_cleanup
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    void checkForUpdates();
    int canShutdown() { return 1; } // shutting down is always allowed
    void requestShutdown();

    // The C-callable callback that calls `Method` on the live Updater, made on
    // first use and cached under its name and signature for the Updater's life.
    template <typename R, R (Updater::*Method)()> R(WLK_CDECL* wrapCallback(const std::string& name))();

private:
    using AnyCallback = void(WLK_CDECL*)();
    using CallbackKey = std::tuple<std::string, std::type_index>; // function name, callback type

    // The library's callbacks carry no context, so they reach the one live
    // Updater through this pointer; it is cleared before the Updater goes.
    static std::atomic<Updater*> live_;

    LauncherToGuiQueue& launcherToGui_;
    const UpdateLibraryApi& api_;
    std::map<CallbackKey, AnyCallback> callbacks_;
};

template <typename R, R (Updater::*Method)()> R(WLK_CDECL* Updater::wrapCallback(const std::string& name))()
{
    using Callback = R(WLK_CDECL*)();
    AnyCallback& slot = callbacks_[CallbackKey{name, typeid(Callback)}];
    if (!slot) {
        Callback made = []() -> R {
            Updater* self = live_.load();
            if constexpr (std::is_void_v<R>) {
                if (self)
                    (self->*Method)();
            } else {
                return self ? (self->*Method)() : R{};
            }
        };
        slot = reinterpret_cast<AnyCallback>(made);
    }
    return reinterpret_cast<Callback>(slot);
}

} // namespace wlk::updater
