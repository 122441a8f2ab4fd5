#include "features/vault/key_forms.h"

#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/ssh_service.h"
#include "platform/platform_services.h"

#include <QRegularExpression>

namespace halvo {

namespace {

std::string trimmed(const QString& text) {
    return text.trimmed().toStdString();
}

QString firstWord(const std::string& line) {
    return QString::fromStdString(line).section(QRegularExpression(QStringLiteral("\\s+")), 0, 0,
                                                QString::SectionSkipEmpty);
}

// The Base64 field of a public-key line, as bytes; empty when unreadable.
QByteArray publicBlobOf(const std::string& line) {
    const QStringList fields =
        QString::fromStdString(line).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (fields.size() < 2) return {};
    const auto decoded =
        QByteArray::fromBase64Encoding(fields[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

}  // namespace

KeyErrors checkKeyDraft(const KeyDraft& draft) {
    KeyErrors e;
    if (draft.name.trimmed().isEmpty()) e.name = QStringLiteral("Give this key a name.");
    const QString privateKey = draft.privateKey.trimmed();
    if (privateKey.isEmpty())
        e.privateKey = QStringLiteral("Paste the private key, including its BEGIN and END lines.");
    else if (!privateKey.contains(QLatin1String("BEGIN")) ||
             !privateKey.contains(QLatin1String("PRIVATE KEY")))
        e.privateKey = QStringLiteral("This does not look like a private key. Paste the whole file.");
    const QString certificate = draft.certificate.trimmed();
    if (!certificate.isEmpty()) {
        try {
            parseCertificate(certificate);
        } catch (const CertificateFormatError& error) {
            e.certificate = QString::fromUtf8(error.what());
        }
    }
    return e;
}

bool isEncryptedPrivateKey(const std::string& text) {
    if (const auto file = readOpensshKeyFile(text)) return file->encrypted();
    return text.find("ENCRYPTED") != std::string::npos;
}

KeyBuild buildKeyPayload(const KeyDraft& draft) {
    KeyBuild out;
    out.errors = checkKeyDraft(draft);
    if (out.errors.any()) return out;

    const std::string name = trimmed(draft.name);
    const std::string privateKey = trimmed(draft.privateKey);
    const std::string passphrase = draft.passphrase.toStdString();
    const std::optional<std::string> typed = passphrase.empty() ? std::nullopt : std::optional(passphrase);
    // A key that would not sign, or would take too long to open at every sign-in, is not stored.
    if (const auto refusal = SshService::keyRefusal(privateKey, typed)) {
        out.errors.privateKey = *refusal;
        return out;
    }
    const std::optional<std::string> derived = SshService::derivePublicKey(privateKey, name, typed);
    if (!derived && isEncryptedPrivateKey(privateKey)) {
        // Found now rather than at the next sign-in.
        out.errors.passphrase = passphrase.empty()
                                    ? QStringLiteral("This key is encrypted. Type its passphrase.")
                                    : QStringLiteral("This passphrase does not open the key.");
        return out;
    }
    std::string publicKey = trimmed(draft.publicKey);
    if (publicKey.empty()) {
        publicKey = derived.value_or(std::string());
    } else if (derived && publicBlobOf(publicKey) != publicBlobOf(*derived)) {
        out.errors.publicKey = QStringLiteral("This public key does not belong to the private key.");
        return out;
    }

    SshKeyPayload& p = out.payload;
    p.name_ = name;
    p.privateKey = privateKey;
    p.publicKey = publicKey;
    p.passphrase = passphrase;
    p.keyType = firstWord(publicKey).toStdString();
    p.fingerprint = publicKey.empty() ? std::string()
                                      : SshService::fingerprintOfPublicKey(publicKey).value_or(std::string());
    p.certificate = trimmed(draft.certificate);
    p.notes = trimmed(draft.notes);
    p.folderId = draft.folderId;
    return out;
}

QStringList certificateSummaryLines(const SshCertificateInfo& info) {
    const QString first = info.isExpired() ? QStringLiteral("This certificate has expired")
                                           : QStringLiteral("Certificate ") + info.keyId;
    const QString who =
        info.principals.isEmpty() ? QStringLiteral("any user") : info.principals.join(QStringLiteral(", "));
    const QString until =
        info.validBefore ? info.validBefore->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                         : QStringLiteral("forever");
    return {first,
            QStringLiteral("For ") + who + QStringLiteral(". Valid until ") + until + QStringLiteral("."),
            QStringLiteral("Signed by ") + info.caFingerprint};
}

QString defaultComment(const Environment& environment, const QString& hostName) {
    QString user = environment.value(QStringLiteral("USER")).value_or(QString());
    if (user.isEmpty()) user = environment.value(QStringLiteral("USERNAME")).value_or(QString());
    if (user.isEmpty()) user = QStringLiteral("halvo");
    return hostName.isEmpty() ? user : user + QLatin1Char('@') + hostName;
}

QString descriptionOf(SshKeyAlgorithm algorithm) {
    switch (algorithm) {
        case SshKeyAlgorithm::ed25519:
            return QStringLiteral("Short, fast, and accepted by every OpenSSH server from 2014 on.");
        case SshKeyAlgorithm::rsa3072:
        case SshKeyAlgorithm::rsa4096:
            return QStringLiteral("For older servers and network gear that do not accept Ed25519.");
        case SshKeyAlgorithm::ecdsaP256:
        case SshKeyAlgorithm::ecdsaP384:
            return QStringLiteral("For systems that require NIST curves.");
    }
    return {};
}

GeneratorErrors checkGenerator(const QString& name, const QString& passphrase, const QString& confirm) {
    GeneratorErrors e;
    if (name.trimmed().isEmpty()) e.name = QStringLiteral("Give this key a name.");
    if (passphrase != confirm) e.confirm = QStringLiteral("Type the same passphrase in both fields.");
    return e;
}

SshKeyPayload generatedPayload(const QString& name, const GeneratedKey& key, const QString& passphrase) {
    SshKeyPayload p;
    p.name_ = trimmed(name);
    p.privateKey = key.privateKey.toStdString();
    p.publicKey = key.publicKey.toStdString();
    p.keyType = key.type.toStdString();
    p.fingerprint = key.fingerprint.toStdString();
    p.passphrase = passphrase.toStdString();
    p.notes = "Generated by Halvo.";
    return p;
}

QString checkCredential(const CredentialDraft& draft) {
    return draft.name.trimmed().isEmpty() ? QStringLiteral("Give this credential a name.") : QString();
}

CredentialPayload credentialPayload(const CredentialDraft& draft) {
    CredentialPayload p;
    p.name_ = trimmed(draft.name);
    p.username = trimmed(draft.username);
    p.password = draft.password.toStdString();
    p.notes = trimmed(draft.notes);
    p.folderId = draft.folderId;
    return p;
}

}  // namespace halvo
