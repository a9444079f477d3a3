/*
 * Drives the state machine through request() and checks three things: which handlers ran and in
 * what order, which state it ended in, and what it printed to standard output. Recorder supplies a
 * small machine that logs its handler calls and can be told to throw or to make further requests
 * from inside a handler. A refused request sends the machine to Off, except a request for the
 * current state, which changes nothing. The last test uses the base class's own Off handler, which
 * ends the process.
 */
#include "fsm/fsm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wlk::fsm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A machine that records every handler it runs and never ends the process.
class Recorder : public FSM {
public:
    // Passing false leaves the transition table as the base class made it, for the "No transitions
    // defined!" case.
    explicit Recorder(bool withTransitions = true)
    {
        // Done can be entered only from Busy, which makes Idle to Done a forbidden step between
        // two existing states. Off is in no target list, yet it can be requested from Idle.
        if (withTransitions)
            transitions = std::map<std::string, std::vector<std::string>>{
                {"Off", {"Idle"}},
                {"Idle", {"Busy"}},
                {"Busy", {"Idle", "Done"}},
            };
        // The handlers copy the name, since the loop variable is gone when they run, and keep
        // this, so a Recorder must stay where it was built.
        for (std::string name : {"Idle", "Busy", "Done"})
            addState(
                name, [this, name](const StateArgs& args) { enter(name, args); },
                [this, name] { record("exit" + name); });
    }

    std::vector<std::string> calls;
    // One entry for each enter handler that did not throw; exit handlers and enterOff add none.
    std::vector<StateArgs> argsSeen;
    // Runs last in an enter handler, so a request made from it arrives while that handler is still
    // active.
    std::function<void(const std::string&)> onEnter;
    // The handler ("exitIdle", "enterBusy") that throws after it is recorded.
    std::string failIn;

protected:
    // Replaces the base handler, which would end the test program.
    void enterOff() override { calls.push_back("enterOff"); }

private:
    void record(const std::string& call)
    {
        // Logged before the throw, so a failing handler still shows up in calls.
        calls.push_back(call);
        if (call == failIn)
            throw std::runtime_error(call + " failed");
    }

    void enter(const std::string& name, const StateArgs& args)
    {
        record("enter" + name);
        argsSeen.push_back(args);
        if (onEnter)
            onEnter(name);
    }
};

// Returns what f wrote to standard output. Calls must not nest, as gtest allows one capture at a
// time.
std::string captured(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

TEST(FSM, ValidRequestRunsExitThenEnterWithTheArguments)
{
    Recorder m;
    m.request("Idle");
    // The name is wrapped in std::string because std::any keeps the exact type: a plain literal
    // would be stored as const char* and the any_cast below would throw.
    m.request("Busy", {std::string("alice"), 7});
    EXPECT_EQ(m.state(), "Busy");
    EXPECT_THAT(m.calls, ElementsAre("enterIdle", "exitIdle", "enterBusy"));
    ASSERT_EQ(m.argsSeen.back().size(), 2u);
    EXPECT_EQ(std::any_cast<std::string>(m.argsSeen.back()[0]), "alice");
    EXPECT_EQ(std::any_cast<int>(m.argsSeen.back()[1]), 7);
}

TEST(FSM, FailedChecksPrintTheirLineAndFallBackToOff)
{
    // The rows also fix the order of the checks. "Bu5y" does not exist either, but only its digit
    // is reported, so characters are checked before existence. The empty name has no bad character
    // and fails as unknown, which leaves two spaces in the message.
    struct Case {
        std::string target;
        std::string expectedOutput;
    } cases[] = {
        {"Bu5y", "Error: State Bu5y has invalid characters.\n"},
        {"Bu$y 2!", "Error: State Bu$y 2! has invalid characters.\n"}, // one line however many bad characters
        {"", "Error: State  does not exist.\n"},
        {"Nowhere", "Error: State Nowhere does not exist.\n"},
        {"Done", "Error: Cannot transition from Idle to Done.\n"},
    };
    for (const auto& c : cases) {
        Recorder m;
        m.request("Idle");
        // Drops the enterIdle of the set-up, so that only the calls of the refused request are
        // compared.
        m.calls.clear();
        EXPECT_EQ(captured([&] { m.request(c.target); }), c.expectedOutput) << c.target;
        EXPECT_EQ(m.state(), "Off") << c.target;
        EXPECT_THAT(m.calls, ElementsAre("exitIdle", "enterOff")) << c.target;
    }
}

TEST(FSM, RequestingTheCurrentStateChangesNothing)
{
    Recorder m;
    m.request("Idle");
    m.calls.clear();
    // Idle is not among its own targets, so this message shows that the current state is tested
    // before the transition table.
    EXPECT_EQ(captured([&] { m.request("Idle"); }), "Error: Already in State Idle.\n");
    EXPECT_EQ(m.state(), "Idle");
    EXPECT_THAT(m.calls, IsEmpty());
}

TEST(FSM, OffIsReachableFromEveryStateWithItsExitHandlerFirst)
{
    Recorder m;
    m.request("Idle");
    EXPECT_EQ(captured([&] { m.request("Off"); }), "");
    EXPECT_THAT(m.calls, ElementsAre("enterIdle", "exitIdle", "enterOff"));
    EXPECT_EQ(m.state(), "Off");
}

TEST(FSM, FailuresWhileAlreadyOff)
{
    // Two lines are expected: the reason for the refusal, then a second one because the fallback
    // to Off finds the machine already there. For the same reason enterOff does not run.
    Recorder noTransitions(false);
    EXPECT_EQ(captured([&] { noTransitions.request("Idle"); }),
        "Error: No transitions defined!\nError: Already in State Off.\n");
    EXPECT_THAT(noTransitions.calls, IsEmpty());

    Recorder m;
    EXPECT_EQ(captured([&] { m.request("Busy"); }),
        "Error: Cannot transition from Off to Busy.\nError: Already in State Off.\n");
    EXPECT_THAT(m.calls, IsEmpty());
}

// A failure escaping a handler leaves the machine where that handler ran: an
// exit handler's in the old state, an enter handler's in the new one. Either
// way the machine takes the next request.
TEST(FSM, AFailureInAHandlerLeavesTheMachineWhereTheHandlerRan)
{
    struct Case {
        const char* failing;
        const char* stateAfter;
        std::vector<std::string> calls;
        // Has to be a step allowed from stateAfter: Idle to Busy, or Busy to Idle.
        const char* next;
    };
    const Case cases[] = {
        {"exitIdle", "Idle", {"enterIdle", "exitIdle"}, "Busy"},
        {"enterBusy", "Busy", {"enterIdle", "exitIdle", "enterBusy"}, "Idle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        Recorder m;
        m.request("Idle");
        m.failIn = c.failing;
        EXPECT_THROW(m.request("Busy"), std::runtime_error);
        EXPECT_EQ(m.state(), c.stateAfter);
        EXPECT_EQ(m.calls, c.calls);
        // Without this, the first row's next request would run exitIdle and throw again.
        m.failIn.clear();
        m.request(c.next);
        EXPECT_EQ(m.state(), c.next);
    }
}

TEST(FSM, LongChainsDoNotDeepenTheStack)
{
    Recorder m;
    long cycles = 0;
    const long kCycles = 1'000'000;
    const char* firstFrame = nullptr;
    std::ptrdiff_t deepest = 0;
    // Each entry to Idle asks for Busy and each entry to Busy asks for Idle, until Idle has been
    // entered kCycles times. With kCycles at 2 the run would be Idle, Busy, Idle, stop.
    m.onEnter = [&](const std::string& name) {
        char here;
        if (!firstFrame)
            firstFrame = &here;
        // The address of a local shows how deep the stack is, and abs() covers either direction of
        // growth. If request() ran the next handler inside the current one, the distance would
        // grow with each step; it has to wait until the handler returns.
        deepest = std::max(deepest, std::abs(firstFrame - &here));
        if (name == "Idle" && ++cycles < kCycles)
            m.request("Busy");
        else if (name == "Busy")
            m.request("Idle");
    };
    m.request("Idle");
    m.calls.clear();
    m.argsSeen.clear();
    EXPECT_EQ(cycles, kCycles);
    EXPECT_EQ(m.state(), "Idle");
    EXPECT_LT(deepest, 4096); // same frame depth on every cycle
}

TEST(FSMDeathTest, BaseOffEndsTheProcessWithStatusOne)
{
    // Keeps the base class's enterOff. "B9" is refused for its digit, the machine falls back to
    // Off and the process exits; EXPECT_EXIT runs this in a child process, so the test program
    // lives on.
    class Plain : public FSM {
    public:
        Plain()
        {
            transitions = std::map<std::string, std::vector<std::string>>{{"Off", {"A"}}};
            addState("A", [](const StateArgs&) {});
        }
    };
    EXPECT_EXIT(
        {
            Plain m;
            m.request("A");
            m.request("B9");
        },
        testing::ExitedWithCode(1), "");
}

} // namespace
} // namespace wlk::fsm
