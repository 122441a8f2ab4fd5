/*
 * Pure rules of the host editor: mapping between the stored HostPayload and the editable
 * HostDraft, parsing of the text fields, and validation. draftOf turns a stored host into a draft;
 * validateDraft checks a draft and returns per-field messages; payloadOf builds the HostPayload to
 * save from the draft, the stored host and an optional new secret id. The controller calls them in
 * that order during a save, with parseEnvironment run first so its result feeds both validation
 * and the payload.
 */
#include "features/hosts/host_editor_rules.h"

#include "core/ssh/ssh_certificate.h"

#include <QRegularExpression>
#include <QStringList>

namespace halvo {

namespace {

std::string str(const QString& text) {
    return text.toStdString();
}
std::string trimmed(const QString& text) {
    return text.trimmed().toStdString();
}
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Maps a stored host back to one of the five sign-in choices from its auth method and credential
// source.
AuthChoice authChoiceOf(const HostPayload& host) {
    switch (host.authMethod) {
        case SshAuthMethod::agent:
            return AuthChoice::agent;
        case SshAuthMethod::publicKey:
            return host.credentialSource == CredentialSource::inline_ ? AuthChoice::typedKey
                                                                      : AuthChoice::savedKey;
        case SshAuthMethod::password:
            // Password falls out of the switch; a vault source means a saved credential, any other
            // source a typed password.
            break;
    }
    return host.credentialSource == CredentialSource::vault ? AuthChoice::savedCredential
                                                            : AuthChoice::typedPassword;
}

SshAuthMethod methodOf(AuthChoice choice) {
    switch (choice) {
        case AuthChoice::typedKey:
        case AuthChoice::savedKey:
            return SshAuthMethod::publicKey;
        case AuthChoice::agent:
            return SshAuthMethod::agent;
        // Covers typedPassword and savedCredential.
        default:
            return SshAuthMethod::password;
    }
}

// The two "saved" choices point into the vault; the typed choices and the agent count as inline.
CredentialSource sourceOf(AuthChoice choice) {
    return choice == AuthChoice::savedCredential || choice == AuthChoice::savedKey
               ? CredentialSource::vault
               : CredentialSource::inline_;
}

QString labelOf(AuthChoice choice) {
    switch (choice) {
        case AuthChoice::typedPassword:
            return QStringLiteral("A password for this host");
        case AuthChoice::savedCredential:
            return QStringLiteral("A credential from the vault");
        case AuthChoice::typedKey:
            return QStringLiteral("A key for this host");
        case AuthChoice::savedKey:
            return QStringLiteral("A key from the vault");
        case AuthChoice::agent:
            return QStringLiteral("The SSH agent on this device");
    }
    return {};
}

// Decides whether "more options" starts open for a stored host; 30 is the keepalive a host gets by
// default, so any other value counts. Start folder, startup command and notes do not open it.
bool hasAdvanced(const HostPayload& host) {
    return host.jumpHostId.has_value() || host.proxy.kind != HostProxyKind::none ||
           !host.environment.empty() || host.forwardAgent || host.keepAliveSeconds != 30 ||
           !host.moshServer.empty();
}

// Accepts 1 to 9 digits after trimming, so toInt cannot overflow; " 080 " gives 80, while "-1",
// "+5" and "" give nothing.
std::optional<int> wholeNumber(const QString& text) {
    const QString t = text.trimmed();
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(t).hasMatch()) return std::nullopt;
    return t.toInt();
}

// Swaps only the usual ports: 22 becomes 23 for Telnet, 23 becomes 22 for a protocol that speaks
// SSH. Other numbers and text that is not a number are kept as typed.
QString portAfterProtocolChange(const QString& portText, HostProtocol protocol) {
    const std::optional<int> port = wholeNumber(portText);
    if (protocol == HostProtocol::telnet && port == 22) return QStringLiteral("23");
    if (speaksSsh(protocol) && port == 23) return QStringLiteral("22");
    return portText;
}

// Parses NAME=value lines into an ordered list, or returns an error naming the first bad line.
EnvironmentParse parseEnvironment(const QString& text) {
    static const QRegularExpression validName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    EnvironmentList entries;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        // A line with no '=' or one starting with '=' gets an empty name, which fails the name
        // check.
        const int eq = line.indexOf(QLatin1Char('='));
        const QString name = eq > 0 ? line.left(eq).trimmed() : QString();
        if (!validName.match(name).hasMatch())
            return {std::nullopt,
                    QStringLiteral("Write one variable per line as NAME=value. Line %1 has no valid name.")
                        .arg(i + 1)};
        // The value is everything after the first '=', trimmed: "X = a=b" gives X and "a=b".
        const std::string value = trimmed(line.mid(eq + 1));
        auto existing = std::find_if(entries.begin(), entries.end(),
                                     [&](const auto& pair) { return pair.first == str(name); });
        // A repeated name keeps its first position and takes the later value: "A=1", "B=2", "A=3"
        // gives A=3, B=2.
        if (existing != entries.end())
            existing->second = value;
        else
            entries.emplace_back(str(name), value);
    }
    return {std::move(entries), {}};
}

// The inverse of parseEnvironment for the draft: one NAME=value per line, with no comments.
QString environmentText(const EnvironmentList& environment) {
    QStringList lines;
    for (const auto& [name, value] : environment) lines << qs(name) + QLatin1Char('=') + qs(value);
    return lines.join(QLatin1Char('\n'));
}

// Splits on commas and drops empty pieces: " a, ,b " gives "a" and "b".
std::vector<std::string> parseTags(const QString& text) {
    std::vector<std::string> tags;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString tag = piece.trimmed();
        if (!tag.isEmpty()) tags.push_back(str(tag));
    }
    return tags;
}

HostDraft draftOf(const HostPayload* initial) {
    HostDraft d;
    // A new host starts from HostDraft's defaults.
    if (!initial) return d;
    const HostPayload& h = *initial;
    d.name = qs(h.name_);
    d.hostname = qs(h.hostname);
    d.port = QString::number(h.port);
    d.username = qs(h.username);
    QStringList tags;
    for (const std::string& tag : h.tags) tags << qs(tag);
    // Joined with ", " so parseTags reads the same list back.
    d.tags = tags.join(QStringLiteral(", "));
    d.notes = qs(h.notes);
    d.initialPath = qs(h.initialPath);
    d.startup = qs(h.startupCommand);
    d.environment = environmentText(h.environment);
    d.keepAlive = QString::number(h.keepAliveSeconds);
    d.moshServer = qs(h.moshServer);
    d.inlinePassword = qs(h.inlinePassword);
    d.inlineKey = qs(h.inlinePrivateKey);
    d.inlinePassphrase = qs(h.inlinePassphrase);
    d.inlineCertificate = qs(h.inlineCertificate);
    d.proxyHost = qs(h.proxy.host);
    // A proxy port below 1 is shown as an empty field instead of "0".
    d.proxyPort = h.proxy.port >= 1 ? QString::number(h.proxy.port) : QString();
    d.proxyUser = qs(h.proxy.username);
    d.proxyPassword = qs(h.proxy.password);
    d.serialDevice = qs(h.serial.device);
    d.protocol = h.protocol;
    d.authChoice = authChoiceOf(h);
    d.credentialId = h.credentialId;
    d.keyId = h.keyId;
    d.jumpHostId = h.jumpHostId;
    d.forwardAgent = h.forwardAgent;
    d.proxyKind = h.proxy.kind;
    d.baud = h.serial.baudRate;
    d.dataBits = h.serial.dataBits;
    d.parity = qs(h.serial.parity);
    d.stopBits = h.serial.stopBits;
    d.flow = qs(h.serial.flowControl);
    // The advanced section starts open only when the stored host uses one of its settings.
    d.showAdvanced = hasAdvanced(h);
    return d;
}

// True when any of the ten field messages is non-empty.
bool HostErrors::any() const {
    for (const QString* e : {&name, &hostname, &username, &port, &signIn, &certificate, &environment, &proxy,
                             &keepAlive, &serialPort})
        if (!e->isEmpty()) return true;
    return false;
}

// A text check only: both "BEGIN" and "PRIVATE KEY" must appear somewhere in the text.
bool looksLikePrivateKey(const QString& text) {
    return text.contains(QLatin1String("BEGIN")) && text.contains(QLatin1String("PRIVATE KEY"));
}

namespace {

// The message for the chosen sign-in method, or an empty string when it is complete; the agent
// needs nothing from the form.
QString signInError(const HostDraft& d) {
    switch (d.authChoice) {
        case AuthChoice::typedPassword:
            return d.inlinePassword.isEmpty() ? QStringLiteral("Enter the password for this host.")
                                              : QString();
        case AuthChoice::savedCredential:
            return d.credentialId ? QString()
                                  : QStringLiteral("Choose a credential, or enter a password instead.");
        case AuthChoice::typedKey:
            if (d.inlineKey.trimmed().isEmpty())
                return QStringLiteral("Paste the private key, including its BEGIN and END lines.");
            if (!looksLikePrivateKey(d.inlineKey))
                return QStringLiteral("This does not look like a private key. Paste the whole file.");
            return {};
        case AuthChoice::savedKey:
            return d.keyId ? QString() : QStringLiteral("Choose a key, or paste one instead.");
        case AuthChoice::agent:
            return {};
    }
    return {};
}

// The reader's own sentence when the line is not a certificate it can read.
QString certificateProblem(const QString& line) {
    try {
        // Only CertificateFormatError is turned into a message; the parsed certificate is not
        // kept.
        parseCertificate(line);
        return {};
    } catch (const CertificateFormatError& failure) {
        return QString::fromUtf8(failure.what());
    }
}

}  // namespace

// Returns one message per field that fails; fields that do not apply to the protocol are never
// checked, so a serial host needs no hostname, port or sign-in.
HostErrors validateDraft(const HostDraft& d, const EnvironmentParse& environment) {
    HostErrors e;
    const bool shell = speaksSsh(d.protocol);
    const bool serial = d.protocol == HostProtocol::serial;
    const std::optional<int> port = wholeNumber(d.port);
    const std::optional<int> keepAlive = wholeNumber(d.keepAlive);
    const std::optional<int> proxyPort = wholeNumber(d.proxyPort);
    if (d.name.trimmed().isEmpty()) e.name = QStringLiteral("Give this host a name.");
    if (!serial && d.hostname.trimmed().isEmpty())
        e.hostname = QStringLiteral("Enter a hostname or an IP address.");
    if (shell && d.username.trimmed().isEmpty()) e.username = QStringLiteral("Enter the user to sign in as.");
    // A port outside 1 to 65535, or text wholeNumber rejects, fails for every protocol but serial.
    if (!serial && (!port || *port < 1 || *port > 65535))
        e.port = QStringLiteral("Enter a port between 1 and 65535.");
    if (serial && d.serialDevice.trimmed().isEmpty())
        e.serialPort = QStringLiteral("Choose or type the serial port, such as /dev/ttyUSB0.");
    if (shell) e.signIn = signInError(d);
    if (shell && d.authChoice == AuthChoice::typedKey && !d.inlineCertificate.trimmed().isEmpty())
        e.certificate = certificateProblem(d.inlineCertificate.trimmed());
    // Keepalive allows 0 to 3600 seconds; 0 is valid and turns it off.
    if (shell && (!keepAlive || *keepAlive < 0 || *keepAlive > 3600))
        e.keepAlive = QStringLiteral("Enter a number of seconds from 0 to 3600. 0 turns keepalive off.");
    // A chosen proxy needs both an address and a valid port; proxy fields are ignored when the
    // kind is none.
    if (shell && d.proxyKind != HostProxyKind::none &&
        (d.proxyHost.trimmed().isEmpty() || !proxyPort || *proxyPort < 1 || *proxyPort > 65535))
        e.proxy = QStringLiteral("Enter the proxy address and a port between 1 and 65535.");
    // The parse error from parseEnvironment; an empty string means the environment is fine.
    if (shell) e.environment = environment.error;
    return e;
}

// Builds the host to save; values that do not apply to the protocol are left at HostPayload's
// defaults.
HostPayload payloadOf(const HostDraft& d, const HostPayload* initial, const EnvironmentList& environment,
                      const std::optional<std::string>& savedSecretId) {
    const bool shell = speaksSsh(d.protocol);
    const bool serial = d.protocol == HostProtocol::serial;
    HostPayload h;
    h.name_ = trimmed(d.name);
    h.hostname = serial ? std::string() : trimmed(d.hostname);
    // Serial hosts always store port 22 and an empty hostname; an unreadable port also falls back
    // to 22.
    h.port = serial ? 22 : wholeNumber(d.port).value_or(22);
    h.username = shell ? trimmed(d.username) : std::string();
    h.protocol = d.protocol;
    h.authMethod = methodOf(d.authChoice);
    // A newly stored secret turns a typed choice into a vault reference: a typed password becomes
    // a vault password pointing at savedSecretId.
    h.credentialSource = savedSecretId ? CredentialSource::vault : sourceOf(d.authChoice);
    const bool vaultPassword =
        h.authMethod == SshAuthMethod::password && h.credentialSource == CredentialSource::vault;
    const bool vaultKey =
        h.authMethod == SshAuthMethod::publicKey && h.credentialSource == CredentialSource::vault;
    const bool inlinePassword =
        h.authMethod == SshAuthMethod::password && h.credentialSource == CredentialSource::inline_;
    const bool inlineKey =
        h.authMethod == SshAuthMethod::publicKey && h.credentialSource == CredentialSource::inline_;
    // The new secret's id takes precedence over any earlier vault choice in the draft.
    if (shell && vaultPassword) h.credentialId = savedSecretId ? savedSecretId : d.credentialId;
    if (shell && vaultKey) h.keyId = savedSecretId ? savedSecretId : d.keyId;
    if (shell && inlinePassword) h.inlinePassword = str(d.inlinePassword);
    if (shell && inlineKey) {
        h.inlinePrivateKey = trimmed(d.inlineKey);
        h.inlinePassphrase = str(d.inlinePassphrase);
        h.inlineCertificate = trimmed(d.inlineCertificate);
    }
    if (shell) h.jumpHostId = d.jumpHostId;
    // The host stays in the folder it was in; a new host has none here.
    if (initial) h.folderId = initial->folderId;
    h.tags = parseTags(d.tags);
    h.notes = trimmed(d.notes);
    if (shell) {
        h.initialPath = trimmed(d.initialPath);
        h.startupCommand = trimmed(d.startup);
        h.environment = environment;
        // An unreadable keepalive falls back to 30 seconds.
        h.keepAliveSeconds = wholeNumber(d.keepAlive).value_or(30);
        h.forwardAgent = d.forwardAgent;
        // With kind none, h.proxy keeps HostPayload's default; an unreadable proxy port becomes 0.
        if (d.proxyKind != HostProxyKind::none)
            h.proxy = HostProxy{d.proxyKind, trimmed(d.proxyHost), wholeNumber(d.proxyPort).value_or(0),
                                trimmed(d.proxyUser), str(d.proxyPassword)};
    }
    if (serial)
        h.serial = SerialSettings{trimmed(d.serialDevice), d.baud,     d.dataBits,
                                  str(d.parity),           d.stopBits, str(d.flow)};
    if (d.protocol == HostProtocol::mosh) h.moshServer = trimmed(d.moshServer);
    // The last connection time and the detected system carry over from the stored host, since the
    // form does not edit them.
    if (initial) {
        h.lastConnectedAt = initial->lastConnectedAt;
        h.osId = initial->osId;
        h.osName = initial->osName;
        h.osDetectedAt = initial->osDetectedAt;
    }
    return h;
}

// Detection is forced for a new host or when the hostname or port changed; a rename alone does not
// force it.
bool probeAfterSaveIsForced(const HostPayload* initial, const HostPayload& saved) {
    return !initial || initial->hostname != saved.hostname || initial->port != saved.port;
}

// The name for a stored secret: the typed "save as" name, or the host's name when that is empty.
QString saveAsNameOf(const HostDraft& draft) {
    const QString as = draft.saveAsName.trimmed();
    return as.isEmpty() ? draft.name.trimmed() : as;
}

}  // namespace halvo
