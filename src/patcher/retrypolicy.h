#pragma once

#include <exception>

namespace wlk::patcher {

// Every decision to try a download again, in one place: each loop that
// retries (the mirror loops of a file, a file's update, a stream's requests
// for the rest of a body, the run) asks it what a failure means.
struct RetryPolicy {
    // What a failed request means to the loop over the mirrors that made it.
    enum class Step {
        NextMirror, // the mirror is dropped and the next one asked; what came so far stays
        RetryFile, // this try of the file ends; its update tries again, going on from what came
        Fail, // the file's update fails
    };

    // Tries of a file's update after the first, each after a network error,
    // while mirrors remain.
    unsigned fileRetries = 5;
    // A run that a network error ended runs once more, on one thread.
    bool rerunOnOneThread = true;
    // An answer to a request for the rest of a body that is not that rest:
    // the whole body is asked for again from the same mirror. When false the
    // answer counts as a transport error of that mirror.
    bool refetchWholeBody = true;

    // A transport error moves on to the next mirror, a TLS error retries the
    // file, anything else fails it.
    Step onRequestFailure(const std::exception& e) const;
    // Whether a file's update that failed with `e` may be tried again (while tries and mirrors remain).
    bool retriesFile(const std::exception& e) const;
    // Whether a run that ended with `failure` is run once more on one thread.
    bool rerunsRun(std::exception_ptr failure) const;
    // Whether a patch that failed with `e` gives way to a fresh download: its
    // digest or its result's is wrong, it does not fit the old content, or it
    // is too large.
    bool patchGivesWay(const std::exception& e) const;
    // Whether a download that went on from where an earlier request or run
    // left it and then failed with `e` (the rest did not fit what came
    // before) is downloaded once more from byte 0.
    bool resumedStartsOver(const std::exception& e) const;
};

} // namespace wlk::patcher
