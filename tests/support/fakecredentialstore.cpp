/*
 * Keeps secrets in a map and answers read, write and remove from it, unless a failure is set for
 * that operation. Each takes the same steps: the hook, the lock, the entry in calls, the failure
 * check and last the map.
 */
#include "fakecredentialstore.h"

namespace wlk::test {
namespace {

platform::CredentialStore::Result failed(const FakeCredentialStore::Failure& f)
{
    return {f.status, {}, f.text};
}

// Counts an operation as answered when it returns, whichever way.
class Answered {
public:
    explicit Answered(std::atomic<int>& count)
        : count_(count)
    {
    }
    ~Answered() { ++count_; }
    Answered(const Answered&) = delete;
    Answered& operator=(const Answered&) = delete;

private:
    std::atomic<int>& count_;
};

} // namespace

void FakeCredentialStore::failAll(Status status, const std::string& text)
{
    readFailure = writeFailure = removeFailure = Failure{status, text};
}

platform::CredentialStore::Result FakeCredentialStore::read(const std::string& service, const std::string& user)
{
    // Runs before the lock is taken, so a hook that blocks holds up its own caller but no
    // operation on another thread.
    if (beforeEachCall)
        beforeEachCall();
    // Declared before the guard and so destroyed after it: the count goes up once the lock is free
    // again.
    const Answered counted(answered);
    const std::scoped_lock guard(lock_);
    calls.push_back("read " + service + "/" + user);
    if (readFailure)
        return failed(*readFailure);
    const auto it = entries.find({service, user});
    if (it == entries.end())
        return {Status::NotFound, {}, "no such entry"};
    return {Status::Ok, it->second, {}};
}

platform::CredentialStore::Result FakeCredentialStore::write(
    const std::string& service, const std::string& user, const std::string& secret)
{
    if (beforeEachCall)
        beforeEachCall();
    const Answered counted(answered);
    const std::scoped_lock guard(lock_);
    // Logged before the failure check, so refused calls are listed too.
    calls.push_back("write " + service + "/" + user);
    if (writeFailure)
        return failed(*writeFailure);
    entries[{service, user}] = secret;
    return {};
}

platform::CredentialStore::Result FakeCredentialStore::remove(const std::string& service, const std::string& user)
{
    if (beforeEachCall)
        beforeEachCall();
    const Answered counted(answered);
    const std::scoped_lock guard(lock_);
    calls.push_back("remove " + service + "/" + user);
    if (removeFailure)
        return failed(*removeFailure);
    // An absent entry gets the same answer as a removed one, where read would say NotFound.
    entries.erase({service, user});
    return {};
}

} // namespace wlk::test
