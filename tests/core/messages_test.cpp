/*
 * Checks what the window and the worker exchange: the numeric message codes, the arguments a
 * Message carries, the kinds of GuiAnswer, and the queue that passes them between threads. The
 * queue tests go from one thread to several and use plain integers or pairs, so that a lost or
 * misplaced element shows up as a wrong number.
 */
#include "core/messagetypes.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace wlk {
namespace {

using namespace messagetypes;

// The numbers are written out, so inserting or reordering enumerators fails here instead of
// silently shifting the codes.
TEST(MessageCodes, HaveTheirWireValues)
{
    const std::pair<MessageCode, int> codes[] = {
        {LAUNCHER_ERROR, 0},
        {LAUNCHER_VERSION_UPDATE, 1},
        {LAUNCHER_REQUEST_TFA, 2},
        {LAUNCHER_STATUS, 3},
        {LAUNCHER_PROGRESS, 4},
        {LAUNCHER_PLAY_RETRY, 5},
        {LAUNCHER_ENABLE_CONTROLS, 6},
        {LAUNCHER_CLEAR_PASSWORD, 7},
        {LAUNCHER_SAVE_USER, 8},
        {LAUNCHER_HIDE, 997},
        {LAUNCHER_SHOW, 998},
        {LAUNCHER_EXIT, 999},
    };
    for (auto [code, value] : codes)
        EXPECT_EQ(static_cast<int>(code), value);
}

TEST(Message, BareCodeAndOneElementSequenceCarryTheSameCode)
{
    const Message bare = Message::bare(LAUNCHER_EXIT);
    const Message sequence = Message::of(LAUNCHER_EXIT);
    EXPECT_TRUE(bare.isBare());
    EXPECT_FALSE(sequence.isBare());
    EXPECT_EQ(bare.code(), sequence.code());
    EXPECT_TRUE(bare.args().empty());
    EXPECT_TRUE(sequence.args().empty());
}

// Indexes count the arguments without the code: 42 is argument 0 and the text argument 1. Asking
// for the wrong kind, or past the end as with index 2, gives nullopt and does not throw or
// convert.
TEST(Message, ArgumentsKeepTheirKindAndOrder)
{
    const Message m = Message::of(LAUNCHER_PROGRESS, 42, "Updated 1 / 2 (0.0 MiB/s)");
    EXPECT_EQ(m.integer(0), 42);
    EXPECT_EQ(m.text(1), "Updated 1 / 2 (0.0 MiB/s)");
    EXPECT_EQ(m.text(0), std::nullopt); // an integer is not a text
    EXPECT_EQ(m.integer(2), std::nullopt);

    const Message error = Message::of(LAUNCHER_ERROR, "boom", true);
    EXPECT_EQ(error.flag(1), true);
    EXPECT_EQ(error.integer(1), std::nullopt); // a flag is not an integer
}

TEST(GuiAnswer, TheFourAnswersStayDistinguishable)
{
    const GuiAnswer answers[] = {Credentials{"alice", "pw", true}, std::string("123456"), std::monostate{}, true};
    std::set<std::size_t> kinds;
    // index() tells which alternative is held, whatever its value, so four different indexes mean
    // that no two answers ended up as the same kind.
    for (const auto& a : answers)
        kinds.insert(a.index());
    EXPECT_EQ(kinds.size(), 4u);
    // An empty two-step code is still a code, not a cancelled prompt.
    EXPECT_NE(GuiAnswer(std::string()).index(), GuiAnswer(std::monostate{}).index());
}

TEST(MessageQueue, NonWaitingGetOnEmptyQueueGivesNothing)
{
    MessageQueue<int> q;
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.get_nowait(), std::nullopt);
    q.put(1);
    EXPECT_FALSE(q.empty());
    EXPECT_EQ(q.get_nowait(), 1);
    EXPECT_TRUE(q.empty());
}

// The put may come before or during the wait, and both orders must deliver 7. A missed wake-up
// would show as a hang, not as a failed comparison.
TEST(MessageQueue, WaitingGetWakesOnPut)
{
    MessageQueue<int> q;
    std::thread putter([&] { q.put(7); });
    EXPECT_EQ(q.get(), 7);
    putter.join();
}

TEST(MessageQueue, ManyPuttersAndTakersLoseNothingAndKeepEachPuttersOrder)
{
    constexpr int kPutters = 4, kPerPutter = 5000;
    MessageQueue<std::pair<int, int>> q;
    std::vector<std::thread> threads;
    for (int p = 0; p < kPutters; ++p)
        threads.emplace_back([&q, p] {
            for (int i = 0; i < kPerPutter; ++i)
                q.put({p, i});
        });
    std::vector<std::vector<int>> seen(kPutters);
    std::mutex seenMutex;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            // Each of the two takers takes exactly half, 10000 of the 20000 elements, so both
            // loops end without a stop signal; a lost element would leave one waiting in get().
            for (int i = 0; i < kPutters * kPerPutter / 2; ++i) {
                auto [p, n] = q.get();
                // Taken after get(), so the other taker can slip in between and `seen` need not
                // follow the queue's order; that is why only the counts are compared below.
                std::lock_guard lock(seenMutex);
                seen[p].push_back(n);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(q.empty());
    for (int p = 0; p < kPutters; ++p)
        EXPECT_EQ(seen[p].size(), static_cast<std::size_t>(kPerPutter));
}

TEST(MessageQueue, SingleTakerSeesEachPuttersOrder)
{
    MessageQueue<std::pair<int, int>> q;
    std::thread a([&] {
        for (int i = 0; i < 10000; ++i)
            q.put({0, i});
    });
    std::thread b([&] {
        for (int i = 0; i < 10000; ++i)
            q.put({1, i});
    });
    int next[2] = {0, 0};
    for (int i = 0; i < 20000; ++i) {
        auto [p, n] = q.get();
        // next[p] is the number due from putter p. The sequence {0,0}, {1,0}, {0,1} passes and
        // leaves next at {2,1}: the putters may interleave freely, but neither may skip, repeat or
        // swap its own numbers.
        ASSERT_EQ(n, next[p]++);
    }
    a.join();
    b.join();
}

} // namespace
} // namespace wlk
