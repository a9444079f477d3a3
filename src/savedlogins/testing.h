#pragma once

// What tests may do to the process-wide saved-login store; the program never
// calls these.

#include <memory>

namespace wlk::platform {
class CredentialStore;
}

namespace wlk::savedlogins {

// Installs `store` as the credential store (nullptr: none), as if the program
// had started with it; prints the start-up line. Without this call the first
// public function sets up the system's store.
void setCredentialStore(std::unique_ptr<platform::CredentialStore> store);
// Forgets the record and the credential store, as at program start.
void resetForTests();

} // namespace wlk::savedlogins
