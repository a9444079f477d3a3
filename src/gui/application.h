#pragma once

#include <QApplication>

#include <exception>
#include <functional>

class QTimer;

namespace wlk::gui {

// The console's interrupt request (Ctrl+C), delivered to the handler of
// uncaught failures like any other failure on the GUI thread.
class KeyboardInterrupt : public std::exception {
public:
    const char* what() const noexcept override { return "KeyboardInterrupt"; }
};

// The launcher's application object. Failures that escape an event handler,
// a timer or a dialog on the GUI thread go to the handler installed with
// setUncaughtHandler instead of ending the process; Ctrl+C on the console is
// turned into a KeyboardInterrupt for the same handler. Only the launcher
// window's closing ends the event loop, not the closing of the last visible
// window (a dialog shown while the window is hidden must not end the program).
class Application : public QApplication {
    Q_OBJECT
public:
    using UncaughtHandler = std::function<void(std::exception_ptr)>;

    Application(int& argc, char** argv);
    ~Application() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // One handler for the whole process; `owner` lets its installer remove
    // it again without removing a later one.
    static void setUncaughtHandler(const void* owner, UncaughtHandler handler);
    static void clearUncaughtHandler(const void* owner);
    // Passes a failure to the installed handler; false when there is none.
    static bool handleUncaught(std::exception_ptr error);
    // Starts catching Ctrl+C; a request made before the event loop runs is
    // acted upon at its first turn. The constructor calls it too.
    static void catchInterrupts();

private:
    void checkInterrupt();

    QTimer* interruptCheck_;
};

} // namespace wlk::gui
