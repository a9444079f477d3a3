// What the stand-in game reports about how it was started that each system tells differently.
#pragma once

#include <string>
#include <vector>

namespace fakegame {

// The open descriptors (on Windows: the C runtime's), in ascending order.
std::vector<int> openDescriptors();
// Every entry of the environment, as NAME=VALUE.
std::vector<std::string> environment();
bool isNullDevice(int fd);
bool isTerminal(int fd);
// Whether the game leads a session of its own (POSIX only; false elsewhere).
bool ownSession();
long processId();

} // namespace fakegame
