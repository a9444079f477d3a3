/*
 * Drives a machine of named states with a loop rather than by recursion. An outside request is
 * processed at once; one made by a handler waits in a single slot until that handler returns. A
 * request must pass the name checks and then the transition check before the exit and enter
 * handlers run. A refused one is replaced by a request for Off.
 */
#include "fsm/fsm.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace wlk::fsm {

FSM::FSM()
    : valid_state_characters("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_")
{
    // The lambda calls enterOff() on entry to Off, not during construction, so a derived class's
    // override takes effect.
    addState("Off", [this](const StateArgs&) { enterOff(); });
}

void FSM::enterOff()
{
    std::cout.flush();
    std::exit(1);
}

void FSM::addState(const std::string& name, EnterHandler enter, ExitHandler exit)
{
    handlers_[name] = Handlers{std::move(enter), std::move(exit)};
}

void FSM::request(const std::string& name, StateArgs args)
{
    if (running_) {
        // Inside a handler: the driver loop below takes it once the handler returns.
        pending_ = Pending{name, std::move(args)};
        return;
    }
    running_ = true;
    // Clears the flag even when a handler throws; left set, it would make later requests wait with
    // no loop to take them.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running_};
    std::optional<Pending> next = Pending{name, std::move(args)};
    while (next) {
        // Moving from an optional leaves it engaged, so without this reset the request just taken
        // would run again.
        pending_.reset();
        std::optional<Pending> followUp = process(std::move(*next));
        next = followUp ? std::move(followUp) : std::move(pending_);
    }
}

std::optional<std::string> FSM::failedCheck(const std::string& name) const
{
    const bool isOff = name == "Off";
    if (!isOff && !transitions)
        return "Error: No transitions defined!";
    // Names are always text here, so the "not a string" check cannot fail.
    const bool validChars = std::all_of(
        name.begin(), name.end(), [this](char c) { return valid_state_characters.find(c) != std::string::npos; });
    if (!validChars)
        return "Error: State " + name + " has invalid characters.";
    if (!handlers_.contains(name))
        return "Error: State " + name + " does not exist.";
    return std::nullopt;
}

std::optional<FSM::Pending> FSM::process(Pending req)
{
    if (auto error = failedCheck(req.name)) {
        std::cout << *error << std::endl;
        return Pending{"Off", {}};
    }
    // Off is also the starting state: a request refused before the first change prints its error,
    // then this one, and enterOff() does not run.
    if (req.name == state_) {
        std::cout << "Error: Already in State " << req.name << '.' << std::endl;
        return std::nullopt;
    }
    if (req.name != "Off") {
        const auto& successors = transitions->find(state_);
        const bool allowed = successors != transitions->end()
            && std::ranges::find(successors->second, req.name) != successors->second.end();
        if (!allowed) {
            std::cout << "Error: Cannot transition from " << state_ << " to " << req.name << '.' << std::endl;
            return Pending{"Off", {}};
        }
    }
    if (const auto& exit = handlers_.at(state_).exit)
        exit();
    // Set before the enter handler runs, so state() already names the new state there.
    state_ = req.name;
    handlers_.at(state_).enter(req.args);
    return std::nullopt;
}

} // namespace wlk::fsm
