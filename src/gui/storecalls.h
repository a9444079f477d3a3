#pragma once

#include "core/messagequeue.h"
#include "platform/lateanswer.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace wlk::gui {

// Runs the window's calls of the saved-login store on a thread of their own,
// one after the other. A call that reaches the credential store can wait for
// an unlock prompt that nobody answers; the window waits for a call only a
// short while, and takes a later answer when it comes, on its own thread.
//
//   calls.run<Cookie>(this, 1000ms, [name] { return get_cookie_for_login(name); },
//       [this](Cookie cookie, bool late) { ... });
class StoreCalls {
public:
    StoreCalls();
    // Lets the thread end once the calls already given have run.
    ~StoreCalls();
    StoreCalls(const StoreCalls&) = delete;
    StoreCalls& operator=(const StoreCalls&) = delete;

    // Runs `call` on the store thread and waits for it at most `patience`.
    // `then` gets the answer: at once when it came in time (late false), else
    // on the GUI thread when it comes (late true), unless `receiver` is gone.
    // Gives whether the answer came in time.
    template <typename T>
    bool run(QObject* receiver, std::chrono::milliseconds patience, std::function<T()> call,
        std::function<void(T, bool late)> then)
    {
        auto answer = std::make_shared<platform::LateAnswer<T>>();
        QPointer<QObject> alive(receiver);
        queue_->put([answer, call, then, alive] {
            T value = call();
            if (answer->deliver(value))
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [alive, then, value] {
                    if (alive)
                        then(value, true);
                },
                Qt::QueuedConnection);
        });
        std::optional<T> value = answer->waitFor(patience);
        if (!value)
            return false;
        then(std::move(*value), false);
        return true;
    }

private:
    std::shared_ptr<MessageQueue<std::function<void()>>> queue_;
};

} // namespace wlk::gui
