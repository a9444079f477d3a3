#pragma once

#include "platform/credentialstore.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wlk::test {

// An in-memory credential store for tests. Each operation can be told to
// fail with "no backend" or an error; `calls` lists what was asked, e.g.
// "read wendlewick/alice". Install it with savedlogins::setCredentialStore
// and keep the raw pointer to look inside. Operations may come from several
// threads at once, as they do from the real stores; look inside only while
// none runs.
class FakeCredentialStore : public platform::CredentialStore {
public:
    struct Failure {
        Status status = Status::Error;
        std::string text = "the test store refuses";
    };

    // (service, user) -> secret
    std::map<std::pair<std::string, std::string>, std::string> entries;
    std::optional<Failure> readFailure;
    std::optional<Failure> writeFailure;
    std::optional<Failure> removeFailure;
    std::vector<std::string> calls;
    // Runs at the start of every operation, on the caller's thread: a test
    // can hold an operation up there, as an unanswered unlock prompt would.
    std::function<void()> beforeEachCall;
    // Operations that have returned so far.
    std::atomic<int> answered{0};

    // Every operation fails alike.
    void failAll(Status status, const std::string& text = "the test store refuses");

    std::string describe() const override { return "in-memory test store"; }
    Result read(const std::string& service, const std::string& user) override;
    Result write(const std::string& service, const std::string& user, const std::string& secret) override;
    Result remove(const std::string& service, const std::string& user) override;

private:
    std::mutex lock_;
};

} // namespace wlk::test
