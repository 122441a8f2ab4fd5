#pragma once
// The host editor's draft and the pure rules around it: seeding from a host, the sign-in
// choice, the port after a protocol change, the environment text, validation and the
// record a draft becomes.
#include "models/vault_payload.h"

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvo {

enum class AuthChoice { typedPassword, savedCredential, typedKey, savedKey, agent };

inline constexpr AuthChoice kAuthChoices[] = {AuthChoice::typedPassword, AuthChoice::savedCredential,
                                              AuthChoice::typedKey, AuthChoice::savedKey, AuthChoice::agent};

AuthChoice authChoiceOf(const HostPayload& host);
SshAuthMethod methodOf(AuthChoice choice);
CredentialSource sourceOf(AuthChoice choice);
QString labelOf(AuthChoice choice);

// Whether a host opens the editor with "more options" shown.
bool hasAdvanced(const HostPayload& host);
// The Port text after switching to `protocol`: 22 and 23 follow SSH and telnet.
QString portAfterProtocolChange(const QString& portText, HostProtocol protocol);
// A trimmed decimal whole number, or none.
std::optional<int> wholeNumber(const QString& text);

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;
struct EnvironmentParse {
    std::optional<EnvironmentList> entries;  // none with an error
    QString error;
};
EnvironmentParse parseEnvironment(const QString& text);
QString environmentText(const EnvironmentList& environment);
std::vector<std::string> parseTags(const QString& text);

// Every input of the form, as the user sees it.
struct HostDraft {
    QString name, hostname, port = QStringLiteral("22"), username, tags, notes, initialPath, startup,
                            environment, keepAlive = QStringLiteral("30"), moshServer, inlinePassword,
                            inlineKey, inlinePassphrase, inlineCertificate, saveAsName, proxyHost, proxyPort,
                            proxyUser, proxyPassword, serialDevice;
    HostProtocol protocol = HostProtocol::ssh;
    AuthChoice authChoice = AuthChoice::typedPassword;
    std::optional<std::string> credentialId, keyId, jumpHostId;
    bool forwardAgent = false;
    HostProxyKind proxyKind = HostProxyKind::none;
    int baud = 115200, dataBits = 8, stopBits = 1;
    QString parity = QStringLiteral("none"), flow = QStringLiteral("none");
    bool showAdvanced = false;
    bool saveToVault = false;
};

// The draft of a new host (no `initial`) or of an existing one.
HostDraft draftOf(const HostPayload* initial);

struct HostErrors {
    QString name, hostname, username, port, signIn, certificate, environment, proxy, keepAlive, serialPort;
    bool any() const;
    bool operator==(const HostErrors&) const = default;
};

// Every input the protocol uses, checked at once. `environment` is the parse of the draft's
// environment text (ignored for telnet and serial).
HostErrors validateDraft(const HostDraft& draft, const EnvironmentParse& environment);

// Whether the typed private-key text looks like one: both its BEGIN line and the label.
bool looksLikePrivateKey(const QString& text);

// The record a valid draft becomes. `savedSecretId` is the credential or key stored for it
// from the typed secret, when there is one.
HostPayload payloadOf(const HostDraft& draft, const HostPayload* initial, const EnvironmentList& environment,
                      const std::optional<std::string>& savedSecretId);

// Whether a save should detect the system again: a new host, or a moved one.
bool probeAfterSaveIsForced(const HostPayload* initial, const HostPayload& saved);

// The name a typed secret is saved under: "Save it as", else the host's name.
QString saveAsNameOf(const HostDraft& draft);

}  // namespace halvo
