#pragma once
// The rules of the key and credential editors and the key generator, without widgets:
// validation, building the payload to save, the certificate summary and the default comment.
#include "core/ssh/ssh_certificate.h"
#include "core/ssh/ssh_key_generator.h"
#include "models/vault_payload.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace halvo {

class Environment;

struct KeyDraft {
    QString name, privateKey, passphrase, publicKey, certificate, notes;
    std::optional<std::string> folderId;
};

struct KeyErrors {
    QString name, privateKey, passphrase, publicKey, certificate;
    bool any() const {
        return !name.isEmpty() || !privateKey.isEmpty() || !passphrase.isEmpty() || !publicKey.isEmpty() ||
               !certificate.isEmpty();
    }
};

// The checks that need no key derivation: name, the private key's shape, the certificate.
KeyErrors checkKeyDraft(const KeyDraft& draft);

struct KeyBuild {
    KeyErrors errors;
    SshKeyPayload payload;  // meaningful only without errors
};

// Everything the save checks and builds. Derives the public key from the private key (slow
// for encrypted keys: call it off the event loop). A passphrase that does not open the key,
// and a public key that belongs to another private key, are errors; a key Halvo cannot read
// at all is saved without its public half.
KeyBuild buildKeyPayload(const KeyDraft& draft);

// Whether the private-key text is stored encrypted (OpenSSH or PEM).
bool isEncryptedPrivateKey(const std::string& text);

// The three lines of a certificate's summary.
QStringList certificateSummaryLines(const SshCertificateInfo& info);

// USER, else USERNAME, else "halvo"; then "@" and the host name when there is one.
QString defaultComment(const Environment& environment, const QString& hostName);
QString descriptionOf(SshKeyAlgorithm algorithm);

struct GeneratorErrors {
    QString name, confirm;
    bool any() const { return !name.isEmpty() || !confirm.isEmpty(); }
};
GeneratorErrors checkGenerator(const QString& name, const QString& passphrase, const QString& confirm);
SshKeyPayload generatedPayload(const QString& name, const GeneratedKey& key, const QString& passphrase);

struct CredentialDraft {
    QString name, username, password, notes;
    std::optional<std::string> folderId;
};
// Empty when the name is set.
QString checkCredential(const CredentialDraft& draft);
CredentialPayload credentialPayload(const CredentialDraft& draft);

}  // namespace halvo
