#include "gui/storecalls.h"

#include "platform/system.h"

#include <thread>

namespace wlk::gui {

StoreCalls::StoreCalls()
    : queue_(std::make_shared<MessageQueue<std::function<void()>>>())
{
    // Detached: a call stuck in the credential store must not hold up the
    // closing of the window. An empty call ends the thread.
    std::thread([queue = queue_] {
        platform::setCurrentThreadName("Store-Calls");
        while (std::function<void()> call = queue->get())
            call();
    }).detach();
}

StoreCalls::~StoreCalls()
{
    queue_->put(nullptr);
}

} // namespace wlk::gui
