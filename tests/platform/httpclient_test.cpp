/*
 * Runs an HTTPS client against servers started by the tests and checks both ends: what the caller
 * gets back and what the server recorded. The fixture gives each test a fresh server and a client
 * that trusts the test CA and has short time-outs; a test that needs other options changes a copy
 * of them and builds a second client. Failures are judged by exception class and message text. At
 * the end, a table of broken exchanges sends each fault through a plain and a streamed GET on one
 * client, since both must fail alike.
 */
#include "platform/httpclient.h"
#include "platform/system.h"

#include "support/httpsserver.h"
#include "support/scratchdir.h"
#include "support/testca.h"
#include "version.h"

#include <gmock/gmock.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using wlk::platform::HttpClient;
using wlk::platform::HttpOptions;
using wlk::platform::TlsError;
using wlk::platform::TransportError;
using wlk::test::HttpsServer;

namespace {

// Gives the options the tests start from. The CA bundle must be the test CA's, or the test
// server's certificate would not verify and requests would fail before they reach what a test
// checks.
HttpOptions testOptions()
{
    HttpOptions o;
    o.userAgent = std::string("Gantrix/") + wlk::kVersion + " (linux)";
    o.caBundle = wlk::test::testCA().caFile;
    o.connectTimeout = 2s;
    // Other tests spell this value out: messages are expected to say "0.3 s", and the slow-body
    // test works out its margins from 300 ms. A change here has to be carried over to them.
    o.readTimeout = 300ms;
    o.writeTimeout = 300ms;
    return o;
}

// A new fixture object is made for each test, so request and connection counts start from zero.
// The client is declared after the server and is therefore destroyed before it.
class HttpClientTest : public ::testing::Test {
protected:
    HttpsServer server;
    HttpClient client{testOptions()};

    std::string url(const std::string& path) const { return server.url() + path; }
};

TEST_F(HttpClientTest, WithoutACaBundleNoRequestIsSentAtAll)
{
    server.serve("/file", 200, "hello", {}, "text/plain");
    HttpOptions options = testOptions();
    options.caBundle.clear();
    HttpClient unverified(options);

    try {
        unverified.get(url("/file"));
        FAIL() << "a client without a CA bundle sent a request";
    } catch (const TransportError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("no CA bundle"));
    }
    // The count shows that the refusal comes before anything is sent; an exception alone could
    // also come from a request that had already gone out.
    EXPECT_EQ(server.requestCount("/file"), 0u);
}

// The bundle is read once per client, at its first TLS connection: a bundle
// that was not there then is looked for again by the next connection.
TEST_F(HttpClientTest, AnUnreadableBundleFailsNamingItUntilItCanBeRead)
{
    server.serve("/file", 200, "hello", {}, "text/plain");
    const wlk::test::ScratchDir dir("httpclient");
    const auto bundle = dir.path() / "cacert.pem";
    HttpOptions options = testOptions();
    options.caBundle = wlk::platform::pathToUtf8(bundle);
    HttpClient later(options);

    try {
        later.get(url("/file"));
        FAIL() << "a request went through without the CA bundle";
    } catch (const TransportError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("CA bundle " + options.caBundle));
    }
    // The bundle appears only now, and the same client object is asked again, so a failed load
    // must not have been remembered.
    std::filesystem::copy_file(wlk::platform::pathFromUtf8(wlk::test::testCA().caFile), bundle);
    EXPECT_EQ(later.get(url("/file")).body, "hello");
}

// The launcher names the bundle in UTF-8, beside a program that may sit in a user's folder of
// any name; on Windows the TLS library must open it by its wide name.
TEST_F(HttpClientTest, TrustsABundleInAFolderOfCyrillicAndAccentedLetters)
{
    server.serve("/file", 200, "hello", {}, "text/plain");
    const wlk::test::ScratchDir dir("httpclient");
    const auto folder = dir.path() / wlk::platform::pathFromUtf8("zoë-фёдор");
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(wlk::platform::pathFromUtf8(wlk::test::testCA().caFile), folder / "cacert.pem");
    HttpOptions options = testOptions();
    options.caBundle = wlk::platform::pathToUtf8(folder / "cacert.pem");

    EXPECT_EQ(HttpClient(options).get(url("/file")).body, "hello");
}

TEST_F(HttpClientTest, GetReturnsStatusReasonHeadersAndBody)
{
    server.serve("/file", 200, "hello", {{"X-First", "1"}, {"X-Second", "two words"}}, "text/plain");

    auto response = client.get(url("/file"), {{"X-Request", "yes"}});

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.body, "hello");
    // The lookup uses another case than the server was given, because header names do not depend
    // on case. The search below compares exact spelling instead, so the list must also keep names
    // as they were sent.
    EXPECT_EQ(response.header("x-second"), "two words");
    EXPECT_EQ(response.header("content-length"), "5");
    EXPECT_FALSE(response.header("X-Missing"));
    auto first
        = std::find_if(response.headers.begin(), response.headers.end(), [](auto& h) { return h.first == "X-First"; });
    auto second
        = std::find_if(response.headers.begin(), response.headers.end(), [](auto& h) { return h.first == "X-Second"; });
    // The iterators compare by position, so this holds only if the list keeps the order in which
    // the server was given the headers.
    EXPECT_LT(first, second);

    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.header("User-Agent"), std::string("Gantrix/") + wlk::kVersion + " (linux)");
    EXPECT_EQ(seen.header("X-Request"), "yes");
}

TEST_F(HttpClientTest, HeadReturnsHeadersWithoutBody)
{
    server.serve("/big", 200, std::string(1000, 'x'));

    auto response = client.head(url("/big"));

    EXPECT_EQ(response.status, 200);
    // The answer to a HEAD announces the length a GET would have, but no body follows. The client
    // must report the 1000 and not wait for those bytes.
    EXPECT_EQ(response.header("Content-Length"), "1000");
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(server.requests().at(0).method, "HEAD");
}

TEST_F(HttpClientTest, PostFormEncodesFields)
{
    // The handler sends back the password as the server decoded it, so the answer proves the round
    // trip, while the recorded body further down proves the exact encoding.
    server.handle("POST", "/api/login", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        res.set_content(req.get_param_value("password"), "text/plain");
    });

    auto response
        = client.postForm(url("/api/login?format=json"), {{"username", "alice b"}, {"password", "p&ss=word+%ü"}});

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.reason, "Created");
    EXPECT_EQ(response.body, "p&ss=word+%ü");
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.target, "/api/login?format=json");
    // A space becomes a plus sign, so a real plus has to become %2B; & and = would otherwise split
    // the fields, and % would start an escape. The ü is encoded as its two UTF-8 bytes, C3 and BC.
    EXPECT_EQ(seen.body, "username=alice+b&password=p%26ss%3Dword%2B%25%C3%BC");
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
}

// An HTTP error is not an exception: callers get status, reason and body as for a success and must
// look at the status themselves.
TEST_F(HttpClientTest, ErrorStatusIsAResponse)
{
    server.serve("/missing", 404, "<html><body>gone</body></html>", {}, "text/html");

    auto response = client.get(url("/missing"));

    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.reason, "Not Found");
    EXPECT_EQ(response.body, "<html><body>gone</body></html>");
}

// The limit is inclusive: a body of exactly 1000 bytes arrives whole and is not marked as cut. The
// body of 5,000,000 bytes is marked, keeps at most 1000 bytes, and still carries its status 503.
TEST_F(HttpClientTest, BodyPastTheLimitIsCutWithStatusKept)
{
    HttpOptions limited = testOptions();
    limited.maxBodyBytes = 1000;
    HttpClient small(limited);
    server.serve("/exact", 200, std::string(1000, 'a'));
    server.serve("/large", 503, std::string(5'000'000, 'b'));

    auto exact = small.get(url("/exact"));
    auto large = small.get(url("/large"));

    EXPECT_FALSE(exact.bodyCut);
    EXPECT_EQ(exact.body.size(), 1000u);
    EXPECT_TRUE(large.bodyCut);
    EXPECT_EQ(large.status, 503);
    EXPECT_LE(large.body.size(), 1000u);
    EXPECT_EQ(small.get(url("/exact")).body.size(), 1000u) << "the client stays usable after a cut";
}

// Both servers answer the same path with different bodies, so the body tells which one was asked.
// A URL with its own scheme and host must go to that host, whatever the base URL is.
TEST_F(HttpClientTest, BaseUrlIsPrependedToPathsOnly)
{
    server.serve("/api/x", 200, "base");
    HttpsServer other;
    other.serve("/api/x", 200, "other");
    auto options = testOptions();
    options.baseUrl = server.url();
    HttpClient based(options);

    EXPECT_EQ(based.get("/api/x").body, "base");
    EXPECT_EQ(based.get(other.url() + "/api/x").body, "other");
}

TEST_F(HttpClientTest, RedirectIsReturnedOrFollowedByOption)
{
    server.redirect("/old", "/new", 302);
    server.serve("/new", 200, "moved here");

    auto returned = client.get(url("/old"));
    EXPECT_EQ(returned.status, 302);
    EXPECT_EQ(returned.header("Location"), "/new");

    auto options = testOptions();
    options.followRedirects = true;
    HttpClient following(options);
    auto followed = following.get(url("/old"));
    // After following, the response describes the last answer only. Nothing of the 302 may be left
    // over, neither its reason nor its Location header.
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.reason, "OK");
    EXPECT_EQ(followed.body, "moved here");
    EXPECT_FALSE(followed.header("Location"));
}

TEST_F(HttpClientTest, FollowedRedirectNeverLeavesTls)
{
    httplib::Server plain;
    plain.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("in clear", "text/plain"); });
    // Binding comes before the thread starts because the port number is needed to build the
    // redirect's target.
    const int port = plain.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { plain.listen_after_bind(); });
    const std::string clear = "http://127.0.0.1:" + std::to_string(port) + "/x";
    server.redirect("/downgrade", clear, 302);

    auto options = testOptions();
    options.followRedirects = true;
    HttpClient following(options);
    // The redirect points to a server that is up and answers, as the direct request on the next
    // line shows, so the failure comes from the step down from HTTPS to HTTP.
    EXPECT_THROW(following.get(url("/downgrade")), TransportError);
    EXPECT_EQ(following.get(clear).body, "in clear"); // plain text itself is not refused
    following.close(); // else the server waits for the kept-alive connection
    plain.stop();
    // The thread uses the local server by reference, and a std::thread still joinable when
    // destroyed ends the program, so the join has to come after the stop and before the scope
    // ends.
    serving.join();
}

TEST_F(HttpClientTest, StreamedGetHandsOverChunksWithRunningCount)
{
    // The body is a run of counted numbers, "0,1,2,", so a chunk that is lost, repeated or out of
    // order changes the text. With one repeated letter, only a wrong length would show.
    std::string body;
    for (int i = 0; body.size() < 3'000'000; ++i)
        body += std::to_string(i) + ",";
    server.serve("/data", 200, body);

    std::string collected;
    std::vector<std::uint64_t> counts;
    auto response = client.getStreamed(url("/data"), [&](std::string_view chunk, std::uint64_t received) {
        collected.append(chunk);
        counts.push_back(received);
    });

    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(collected, body);
    // More than one call proves that the body was handed over in pieces and not collected first.
    // The count includes the chunk being delivered, so the last one equals the whole size.
    ASSERT_GT(counts.size(), 1u);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(counts.back(), body.size());
}

// Derives from nothing, so code that catches std::exception does not see it. It reaches the test's
// handler only if the client passes on the very object type that was thrown.
struct HandlerFailure {
    int code;
};

TEST_F(HttpClientTest, ChunkHandlerExceptionAbortsAndPropagatesUnchanged)
{
    server.serve("/data", 200, std::string(2'000'000, 'z'));
    server.serve("/after", 200, "still works");
    std::uint64_t last = 0;

    try {
        client.getStreamed(url("/data"), [&](std::string_view, std::uint64_t received) {
            last = received;
            throw HandlerFailure{42};
        });
        FAIL() << "no exception";
    } catch (const HandlerFailure& failure) {
        EXPECT_EQ(failure.code, 42);
    }
    // The handler throws on its first chunk, so the last count must lie below the full 2,000,000
    // bytes. The request that follows checks that an aborted transfer leaves the client usable.
    EXPECT_LT(last, 2'000'000u);
    EXPECT_EQ(client.get(url("/after")).body, "still works");
}

TEST_F(HttpClientTest, CloseDropsTheClientForGood)
{
    server.serve("/x", 200, "x");
    client.get(url("/x"));
    ASSERT_TRUE(client.isOpen());

    client.close();

    EXPECT_FALSE(client.isOpen());
    // Closing is final: a later request fails and does not quietly open a new connection.
    EXPECT_THROW(client.get(url("/x")), TransportError);
}

TEST_F(HttpClientTest, SequentialRequestsReuseOneConnection)
{
    server.serve("/x", 200, "x");
    for (int i = 0; i < 5; ++i)
        client.get(url("/x"));
    client.head(url("/x"));

    EXPECT_EQ(server.requests().size(), 6u);
    // Five GETs and one HEAD make six requests on a single connection. The HEAD comes last to show
    // that a request of another method shares it too.
    EXPECT_EQ(server.connectionCount(), 1u);
}

// Every new connection of a run (a probe thread's, a download's) would
// otherwise pay a full handshake: the server's signature and a key exchange.
TEST_F(HttpClientTest, NewConnectionsResumeTheSessionAfterACheapKeyExchange)
{
    server.resumeByTicketsOnly();
    struct Seen {
        bool resumed;
        std::string group;
    };
    // Handlers run on the server's threads, so the list needs a lock. Each entry is stored before
    // its answer is returned, which is why the test can read three entries once three requests
    // have come back.
    std::mutex mutex;
    std::vector<Seen> seen;
    server.handle("GET", "/tls", [&](const httplib::Request& req, httplib::Response& res) {
        // OpenSSL takes the connection as non-const, though it only reads it.
        const char* group = OBJ_nid2sn(SSL_get_negotiated_group(const_cast<SSL*>(req.ssl)));
        std::lock_guard lock(mutex);
        // OBJ_nid2sn gives null for an identifier it does not know, and a std::string must not be
        // built from null, hence the empty text in that case.
        seen.push_back({SSL_session_reused(req.ssl) == 1, group ? group : ""});
        res.set_content("x", "text/plain");
    });
    for (int i = 0; i < 3; ++i)
        client.get(url("/tls"), {{"Connection", "close"}}); // the next request needs a new connection

    EXPECT_EQ(server.connectionCount(), 3u);
    ASSERT_EQ(seen.size(), 3u);
    // The first connection has no earlier session to resume. The later two must resume one,
    // although the connection before them was closed.
    EXPECT_FALSE(seen[0].resumed);
    // Whatever the system's configuration puts first, the cheapest exchange.
    EXPECT_EQ(seen[0].group, "X25519");
    EXPECT_TRUE(seen[1].resumed);
    EXPECT_TRUE(seen[2].resumed);
}

// Each thread asks for its own path and expects its own body, so an answer handed to the wrong
// thread lowers that thread's count. At most 8 of the 120 requests run at once, so 8 connections
// must be enough.
TEST_F(HttpClientTest, ManyThreadsShareOneClient)
{
    constexpr int threads = 8, perThread = 15;
    for (int t = 0; t < threads; ++t)
        server.serve("/t" + std::to_string(t), 200, "body " + std::to_string(t));
    // Each thread writes only its own element, so no lock is needed. That holds for int; the
    // elements of a vector<bool> may share a byte, and the threads would then race.
    std::vector<int> good(threads, 0);

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                if (client.get(url("/t" + std::to_string(t))).body == "body " + std::to_string(t))
                    ++good[t];
        });
    for (auto& th : pool)
        th.join();

    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(good[t], perThread);
    EXPECT_LE(server.connectionCount(), static_cast<std::size_t>(threads));
}

TEST_F(HttpClientTest, ProxyVariablesAreIgnored)
{
    // The variables name an address that refuses connections, so a client that obeyed one of them
    // could not return the body.
    server.serve("/x", 200, "direct");
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"})
        wlk::platform::setEnvironmentVariable(name, HttpsServer::refusingUrl());

    auto body = client.get(url("/x")).body;

    // The environment belongs to the whole process, so the variables are cleared again before the
    // result is checked and later tests run.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"})
        wlk::platform::setEnvironmentVariable(name, std::nullopt);
    EXPECT_EQ(body, "direct");
}

TEST_F(HttpClientTest, ErrorsNameMethodAndUrlButNoFormValues)
{
    std::string target = HttpsServer::refusingUrl() + "/api/login";
    try {
        client.postForm(target, {{"password", "hunter2secret"}});
        FAIL() << "no exception";
    } catch (const TransportError& e) {
        std::string message = e.what();
        // The message must be of use for finding the failed request, so it has the method and the
        // full URL, but a form value such as the password must not appear in it.
        EXPECT_NE(message.find("POST " + target), std::string::npos) << message;
        EXPECT_EQ(message.find("hunter2secret"), std::string::npos) << message;
    }
}

// The read time-out limits each wait, not the whole transfer: the body takes
// twice the time-out, each wait a sixth of it (room for a slow sanitized build).
TEST_F(HttpClientTest, SlowSteadyBodyOutlastsTheReadTimeout)
{
    static constexpr int pieces = 12;
    // This is static because sleep_for takes its argument by reference, which a lambda without
    // captures can do only with a variable of static storage.
    static constexpr auto interval = 50ms;
    static_assert(pieces * interval >= 2 * 300ms && interval * 6 <= 300ms, "the margins of testOptions()");
    server.handle("GET", "/slow", [](const httplib::Request&, httplib::Response& res) {
        // The provider is called with the offset reached so far until 12 bytes are out. Even
        // offsets write a and odd ones b, which gives "ab" six times.
        res.set_content_provider(pieces, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(interval);
            sink.write(offset % 2 ? "b" : "a", 1);
            return true;
        });
    });

    EXPECT_EQ(client.get(url("/slow")).body, "abababababab");
}

// A stalled upload runs into the write time-out; once the body is out, the
// wait for the answer is a read.
TEST_F(HttpClientTest, StalledPostTimesOutByPhase)
{
    server.stall("/api/login", "POST");
    struct Case {
        std::size_t bodySize;
        const char* expected;
    };
    // The 100-byte form goes out at once, so the wait that follows is for the answer. 16u << 20 is
    // 16 MiB, more than the connection's buffers take while the server stalls, so the client gets
    // stuck while still sending.
    for (auto [bodySize, expected] : {Case{100, "no data received for 0.3 s (read time-out)"},
             Case{16u << 20, "no data sent for 0.3 s (write time-out)"}}) {
        try {
            client.postForm(url("/api/login"), {{"blob", std::string(bodySize, 'b')}});
            ADD_FAILURE() << "no exception";
        } catch (const TransportError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
}

// The abort hook ends a request in any phase well before its time-outs:
// while the handshake waits, while the answer waits, and mid-body.
TEST_F(HttpClientTest, AbortHookStopsARequestInEveryPhase)
{
    server.stall("/answer");
    server.stallBody("/body", "partial", 1000);
    HttpOptions options = testOptions();
    // Both time-outs are longer than the 20 s allowed for the whole test, so a single request that
    // waited for one of them would break the final check.
    options.connectTimeout = 30s;
    options.readTimeout = 30s;
    const auto start = std::chrono::steady_clock::now();
    auto deadline = start;
    // The hook reads the deadline through a reference, so the loop can set a new one for each
    // request without building a new client. The variable has to outlive the client, which is why
    // it is declared first.
    options.abortWhen = [&deadline] { return std::chrono::steady_clock::now() >= deadline; };
    HttpClient patient(options);

    for (const std::string& target : {HttpsServer::silentUrl() + "/x", url("/answer"), url("/body")}) {
        for (bool streamed : {false, true}) {
            deadline = std::chrono::steady_clock::now() + 200ms;
            try {
                if (streamed)
                    patient.getStreamed(target, [](std::string_view, std::uint64_t) {});
                else
                    patient.get(target);
                ADD_FAILURE() << "no exception for " << target;
            } catch (const TransportError& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr("GET " + target + ": aborted"));
            }
        }
    }
    // Three targets, each fetched in two ways, make six requests that end about 200 ms after they
    // start, or roughly 1.2 s together. The wide margin leaves room for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "an abort waited for a time-out";
}

// Each broken exchange fails with the error class a caller retries on.
enum class Expect { Transport, Tls };
// One row of the fault table. The set-up function prepares whichever of the two servers it needs
// and returns the URL to fetch; the message part is compared only when a TransportError is caught.
struct FaultCase {
    const char* name;
    std::function<std::string(HttpsServer& server, HttpsServer& untrusted)> setUp; // gives the URL
    Expect expected;
    const char* messagePart;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct. Without it, a failing case would be printed as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class HttpClientFaultTest : public ::testing::TestWithParam<FaultCase> { };

TEST_P(HttpClientFaultTest, FailsWithTheRightError)
{
    HttpsServer server;
    HttpsServer untrusted(HttpsServer::Identity::Untrusted);
    auto options = testOptions();
    // The row without a handshake expects "connect time-out 0.3 s", so this value and that text
    // must change together.
    options.connectTimeout = 300ms;
    HttpClient client(options);
    // The set-up runs here and not in the table, because the URLs are known only once the servers
    // exist.
    std::string target = GetParam().setUp(server, untrusted);

    for (bool streamed : {false, true}) {
        try {
            if (streamed)
                client.getStreamed(target, [](std::string_view, std::uint64_t) {});
            else
                client.get(target);
            ADD_FAILURE() << "no exception";
        } catch (const TransportError& e) {
            // The handler that runs tells which class was thrown. TlsError must not derive from
            // TransportError, or this handler would take it too and the row for the corrupt record
            // would fail.
            EXPECT_EQ(GetParam().expected, Expect::Transport) << e.what();
            EXPECT_NE(std::string(e.what()).find("GET " + target), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(GetParam().messagePart), std::string::npos) << e.what();
        } catch (const TlsError& e) {
            EXPECT_EQ(GetParam().expected, Expect::Tls) << e.what();
            EXPECT_NE(std::string(e.what()).find("GET " + target), std::string::npos) << e.what();
        }
    }
}

// The row names become part of the test names, so they must be unique and made of letters and
// digits. "onnect" and "rotocol" lack their first letter so that either case matches.
INSTANTIATE_TEST_SUITE_P(Faults, HttpClientFaultTest,
    ::testing::Values(FaultCase{"Refused", [](HttpsServer&, HttpsServer&) { return HttpsServer::refusingUrl() + "/x"; },
                          Expect::Transport, "onnect"},
        FaultCase{"NoHandshake", [](HttpsServer&, HttpsServer&) { return HttpsServer::silentUrl() + "/x"; },
            Expect::Transport, "connect time-out 0.3 s"},
        FaultCase{"UntrustedCertificate",
            [](HttpsServer&, HttpsServer& u) {
                // The path is served properly, so only the certificate stands between the client
                // and a good answer.
                u.serve("/x", 200, "x");
                return u.url() + "/x";
            },
            Expect::Transport, "certificate"},
        FaultCase{"NoAnswer",
            [](HttpsServer& s, HttpsServer&) {
                s.stall("/x");
                return s.url() + "/x";
            },
            Expect::Transport, "read time-out"},
        FaultCase{"BodyStalls",
            [](HttpsServer& s, HttpsServer&) {
                s.stallBody("/x", "partial", 1000);
                return s.url() + "/x";
            },
            Expect::Transport, "read time-out"},
        FaultCase{"DroppedMidBody",
            [](HttpsServer& s, HttpsServer&) {
                s.dropAfter("/x", std::string(5000, 'd'), 100000);
                return s.url() + "/x";
            },
            Expect::Transport, ""},
        FaultCase{"CorruptTlsRecordInBody",
            [](HttpsServer& s, HttpsServer&) {
                // The one row that expects a TlsError: a certificate that is not trusted counts as
                // a transport error, but damage to the encrypted stream during the body does not.
                s.corruptTls("/x", "partial", 1000);
                return s.url() + "/x";
            },
            Expect::Tls, ""},
        // A manifest's download name may carry a scheme of its own; only
        // http and https are ever fetched, so it never reads a local file.
        FaultCase{"FileScheme", [](HttpsServer&, HttpsServer&) { return std::string("file:///etc/passwd"); },
            Expect::Transport, "rotocol"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
