// The Windows Credential Manager, called directly: the credential store of
// every Windows build. Each secret is a generic credential named
// "service/user", kept for the user on this machine only.
#include "platform/credentialstore.h"
#include "platform/widen_win.h"

#include <windows.h>
#include <wincred.h>

#include <string>

namespace wlk::platform {
namespace {

using Result = CredentialStore::Result;
using Status = CredentialStore::Status;

// Reading, writing and removing all build the name here, so changing its form would leave stored
// entries unreachable.
std::wstring targetName(const std::string& service, const std::string& user)
{
    return widen(service + "/" + user);
}

// Call it straight after the failed function, as it reads the last error. A missing logon session
// becomes NoBackend, so callers can tell an absent store from a failed operation.
Result failure(const char* what)
{
    const DWORD code = GetLastError();
    if (code == ERROR_NO_SUCH_LOGON_SESSION)
        return {Status::NoBackend, {}, std::string(what) + ": no logon session holds a credential store"};
    return {Status::Error, {}, std::string(what) + " failed with Windows error " + std::to_string(code)};
}

class WinCredentialStore : public CredentialStore {
public:
    std::string describe() const override { return "Windows Credential Manager"; }

    Result read(const std::string& service, const std::string& user) override
    {
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(targetName(service, user).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            if (GetLastError() == ERROR_NOT_FOUND)
                return {Status::NotFound, {}, "no such entry"};
            return failure("CredReadW");
        }
        Result result;
        // The blob has no terminating null, so its length is passed and secrets may hold zero
        // bytes.
        result.secret.assign(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
        // Wiped before CredFree, which would otherwise release memory still holding the secret;
        // the copy in `result` is the caller's.
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        CredFree(credential);
        return result;
    }

    Result write(const std::string& service, const std::string& user, const std::string& secret) override
    {
        // Checked before the size is narrowed to DWORD below. A secret of exactly the limit
        // passes.
        if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
            return {Status::Error, {}, "the secret is larger than the credential store takes"};
        // The credential holds bare pointers into these two strings, so they must be named
        // variables that outlive CredWriteW.
        std::wstring target = targetName(service, user);
        std::wstring userName = widen(user);
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.UserName = userName.data();
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
        // The API takes a non-const pointer but only reads the blob.
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
        // Replaces an existing credential of the same name and type, so a changed secret needs no
        // prior remove.
        if (!CredWriteW(&credential, 0))
            return failure("CredWriteW");
        return {};
    }

    Result remove(const std::string& service, const std::string& user) override
    {
        // An entry that is already gone counts as removed, so a repeated call succeeds.
        if (!CredDeleteW(targetName(service, user).c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
            return failure("CredDeleteW");
        return {};
    }
};

} // namespace

std::unique_ptr<CredentialStore> makeSystemCredentialStore()
{
    return std::make_unique<WinCredentialStore>();
}

} // namespace wlk::platform
