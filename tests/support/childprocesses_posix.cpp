/*
 * Waits with waitid, where WNOWAIT keeps the ended child waitable.
 */
#include "support/childprocesses.h"

#include <sys/wait.h>

namespace wlk::test {

void waitForAChildToEnd()
{
    siginfo_t info{};
    ::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
}

} // namespace wlk::test
