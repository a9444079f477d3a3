#include "platform/credentialstore.h"

namespace wlk::platform {

// Built without a credential-store client: cookies live in memory only.
std::unique_ptr<CredentialStore> makeSystemCredentialStore()
{
    return nullptr;
}

} // namespace wlk::platform
