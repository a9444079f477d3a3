#pragma once

namespace wlk::test {

// Blocks until a child process of this one has ended, leaving its exit status
// to whoever waits for it; returns at once when there is no child.
void waitForAChildToEnd();

} // namespace wlk::test
