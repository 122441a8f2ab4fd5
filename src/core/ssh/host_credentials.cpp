/*
 * Turns a host record into what a connection needs. The sign-in material comes from the host's
 * inline fields or from a vault item it refers to, and a jump host is resolved the same way. Every
 * missing piece throws SshFailure with a sentence for the user.
 */
#include "core/ssh/host_credentials.h"

#include "core/ssh/ssh_failure.h"

#include <algorithm>
#include <cctype>

namespace halvo {

namespace {

// The first item with the id decides. A tombstone or an item without a payload gives null rather
// than a search for a later match.
template <typename P>
const P* liveItem(const std::vector<VaultItem>& items, const std::string& id) {
    for (const VaultItem& item : items) {
        if (item.id != id) continue;
        if (item.deleted || !item.payload) return nullptr;
        return item.as<P>();
    }
    return nullptr;
}

// Empty text counts as blank as well.
bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

[[noreturn]] void fail(const char* sentence) {
    throw SshFailure(QString::fromUtf8(sentence));
}

}  // namespace

SshCredentials resolveCredentials(const HostPayload& host, const std::vector<VaultItem>& items) {
    SshCredentials out;
    out.username = host.username;
    switch (host.authMethod) {
        // Agent sign-in carries only the username and the flag. No secret is checked here.
        case SshAuthMethod::agent:
            out.useAgent = true;
            break;
        case SshAuthMethod::password:
            if (host.credentialSource == CredentialSource::inline_) {
                // An inline password is refused only when empty, whereas an inline key is refused
                // when it is white space alone.
                if (host.inlinePassword.empty()) fail("This host has no password saved for it.");
                out.password = host.inlinePassword;
            } else {
                if (!host.credentialId)
                    fail("This host is set to use a saved credential, and none is chosen.");
                // A credential id with no live item, or one pointing at a non-credential item,
                // fails with the same sentence.
                const auto* credential = liveItem<CredentialPayload>(items, *host.credentialId);
                if (!credential) fail("The credential this host uses is no longer in the vault.");
                out.password = credential->password;
            }
            break;
        case SshAuthMethod::publicKey:
            if (host.credentialSource == CredentialSource::inline_) {
                if (blank(host.inlinePrivateKey)) fail("This host has no key saved for it.");
                out.privateKey = host.inlinePrivateKey;
                // Passphrase and certificate are copied as they are, even when empty.
                out.passphrase = host.inlinePassphrase;
                out.certificate = host.inlineCertificate;
            } else {
                if (!host.keyId) fail("This host is set to use a saved key, and none is chosen.");
                const auto* key = liveItem<SshKeyPayload>(items, *host.keyId);
                if (!key) fail("The key this host uses is no longer in the vault.");
                out.privateKey = key->privateKey;
                out.passphrase = key->passphrase;
                out.certificate = key->certificate;
            }
            break;
    }
    return out;
}

std::optional<SshJumpTarget> resolveJump(const HostPayload& host, const std::vector<VaultItem>& items) {
    if (!host.jumpHostId) return std::nullopt;
    const auto* jump = liveItem<HostPayload>(items, *host.jumpHostId);
    if (!jump) fail("The jump host for this connection is no longer in the vault.");
    // Jumps do not chain: the jump host's own jump host is not followed.
    return SshJumpTarget{resolveCredentials(*jump, items), jump->hostname, transportOptionsFor(*jump),
                         jump->port};
}

SshTransportOptions transportOptionsFor(const HostPayload& host) {
    return SshTransportOptions{host.keepAliveSeconds, host.proxy, host.forwardAgent};
}

}  // namespace halvo
