#pragma once

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wlk::fsm {

// Arguments of a state request, handed unchanged to the target's enter handler.
using StateArgs = std::vector<std::any>;

// A machine whose states are named by text. A derived class declares which
// states may follow which and registers an enter handler (and optionally an
// exit handler) per state name. Bad requests are reported on standard output
// and send the machine to "Off". A machine belongs to one thread.
class FSM {
public:
    using EnterHandler = std::function<void(const StateArgs&)>;
    using ExitHandler = std::function<void()>;

    FSM();
    virtual ~FSM() = default;
    FSM(const FSM&) = delete;
    FSM& operator=(const FSM&) = delete;

    // Asks for a change to `name`. Called from inside an enter handler, the
    // request is carried out once that handler has returned, so chains of
    // states never deepen the call stack; the handler must make it its last act.
    void request(const std::string& name, StateArgs args = {});

    const std::string& state() const { return state_; }

protected:
    // The base's Off handler ends the process with exit status 1.
    virtual void enterOff();

    void addState(const std::string& name, EnterHandler enter, ExitHandler exit = {});

    // Absent until a derived class defines them; a state without an entry has no successors.
    std::optional<std::map<std::string, std::vector<std::string>>> transitions;
    std::string valid_state_characters;

private:
    struct Handlers {
        EnterHandler enter;
        ExitHandler exit;
    };
    struct Pending {
        std::string name;
        StateArgs args;
    };

    // Runs the checks; on success performs the change, otherwise gives the
    // follow-up request for "Off" (or nothing when the request is dropped).
    std::optional<Pending> process(Pending req);
    std::optional<std::string> failedCheck(const std::string& name) const;

    std::string state_ = "Off";
    std::map<std::string, Handlers> handlers_;
    std::optional<Pending> pending_;
    bool running_ = false;
};

} // namespace wlk::fsm
