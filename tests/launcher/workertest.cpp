/*
 * Runs the launcher's worker on its own thread against a local HTTPS server, a fake game and an
 * in-memory credential store, and hands back the messages it sent. SetUp points the settings at
 * the server and installs the login handler; a test then queues replies with answerLogins, calls
 * run and looks at the messages, postedForms and pauses. The reply queue and the recorded pauses
 * are reached from more than one thread, so mutex_ guards both.
 */
#include "workertest.h"

#include "core/settings.h"
#include "launcher/wlklauncher.h"
#include "savedlogins/savedlogins.h"
#include "savedlogins/testing.h"
#include "start/startup.h"
#include "support/childprocesses.h"
#include "support/fakecredentialstore.h"
#include "support/testca.h"

#include <future>
#include <iostream>
#include <thread>

namespace wlk {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Message. A message with code 3 and the argument -1 prints as (3, -1), a bare one as bare 3.
void PrintTo(const Message& message, std::ostream* os)
{
    *os << (message.isBare() ? "bare " : "(") << static_cast<int>(message.code());
    for (const auto& arg : message.args()) {
        *os << ", ";
        std::visit(
            [os](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
                    *os << '"' << v << '"';
                else
                    *os << v;
            },
            arg);
    }
    if (!message.isBare())
        *os << ')';
}

} // namespace wlk

namespace wlk::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A progress value of -1 is what hideProgress builds, and tests expect to see it, so it is kept
// while other progress values count as the patcher's.
bool fromPatcher(const Message& m)
{
    using namespace messagetypes;
    if (m.code() == LAUNCHER_PROGRESS)
        return m.integer(0) != -1;
    if (m.code() != LAUNCHER_STATUS)
        return false;
    const auto text = m.text(0);
    return text == localizer::GUI_FetchingMirrors || text == localizer::GUI_FetchingManifest
        || text == localizer::GUI_CheckingForUpdates;
}

} // namespace

void WorkerTest::SetUp()
{
    previousDir_ = fs::current_path();

    Settings s;
    s.PatcherBaseDir = base.string();
    s.WebBaseURL = server.url();
    s.WwwBaseURL = server.url();
    s.ContentBaseURL = server.url();
    s.DownloadBaseURL = server.url();
    s.StatusPageURL = server.url() + "/status";
    s.CaBundle = testCA().caFile;
    s.deriveValues();
    establishSettings(s);

    server.serve("/api/mirrors", 200, nlohmann::json::array({server.url() + "/m1/"}).dump(), {}, "application/json");
    server.serve("/content/patchmanifest.txt", 200, "{}", {}, "text/plain");
    lastReply_ = Reply{200, kLoginOk, {}};
    server.handle("POST", "/api/login", [this](const httplib::Request&, httplib::Response& res) {
        Reply reply;
        {
            // The handler runs on a server thread. The reply is copied under the lock and sent
            // after its release.
            std::lock_guard lock(mutex_);
            if (!replies_.empty()) {
                lastReply_ = replies_.front();
                replies_.pop_front();
            }
            reply = lastReply_;
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            res.set_header(name, value);
        res.set_content(reply.body, "application/json");
    });
    game.installIn(base);

    // Cookies go to an in-memory credential store; names to ".users" in the installation.
    savedlogins::resetForTests();
    // The raw pointer is taken before the move, which leaves this unique_ptr empty.
    auto store = std::make_unique<FakeCredentialStore>();
    credentialStore = store.get();
    savedlogins::setCredentialStore(std::move(store));
    savedlogins::get_saved_logins();
}

void WorkerTest::TearDown()
{
    savedlogins::resetForTests();
    fs::current_path(previousDir_);
}

void WorkerTest::answerLogins(std::vector<Reply> replies)
{
    std::lock_guard lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
}

std::vector<std::string> WorkerTest::postedForms() const
{
    std::vector<std::string> forms;
    for (const auto& request : server.requests())
        if (request.method == "POST" && request.path == "/api/login")
            forms.push_back(request.body);
    return forms;
}

std::vector<std::chrono::milliseconds> WorkerTest::pauses() const
{
    std::lock_guard lock(mutex_);
    return pauses_;
}

std::vector<Message> WorkerTest::run(std::vector<GuiAnswer> answers)
{
    for (auto& answer : answers)
        input.put(std::move(answer));
    input.put(std::monostate{});

    std::promise<void> ended;
    std::thread worker([&] {
        start::runGuarded(
            [&] {
                launcher::WLKLauncher launcher(input, output);
                launcher.hooks.pause = [this](std::chrono::milliseconds d) {
                    {
                        std::lock_guard lock(mutex_);
                        pauses_.push_back(d);
                    }
                    // The pause is recognised by its length alone, so a later one of 250 ms also
                    // waits for a child to end.
                    if (d == 250ms && gameEndsDuringFirstPause) {
                        waitForAChildToEnd(); // the game is our only child
                    } else {
                        std::this_thread::sleep_for(1ms);
                    }
                };
                launcher.start();
            },
            output);
        ended.set_value();
    });
    // Joining a stuck worker would hang the test run, and returning would destroy queues and
    // locals its thread still uses, so after 60 seconds the process is aborted.
    if (ended.get_future().wait_for(60s) != std::future_status::ready) {
        std::cerr << "The worker did not come to rest" << std::endl;
        std::abort(); // the queues it waits on belong to this test
    }
    worker.join();

    std::vector<Message> sent;
    // The worker has been joined, so it sends nothing more and an empty queue means the end.
    while (auto m = output.get_nowait())
        if (!fromPatcher(*m))
            sent.push_back(*m);
    return sent;
}

} // namespace wlk::test
