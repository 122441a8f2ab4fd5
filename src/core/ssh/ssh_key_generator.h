#pragma once
// Generating SSH key pairs off the event loop, written as OpenSSH writes them: the private key
// as an "OPENSSH PRIVATE KEY" text (encrypted when a passphrase is given), the public key as a
// one-line OpenSSH public key, with its "SHA256:" fingerprint.
#include <QString>

#include <QCoro/QCoroTask>

#include <array>

namespace halvo {

enum class SshKeyAlgorithm { ed25519, rsa3072, rsa4096, ecdsaP256, ecdsaP384 };

// In the order the key generator offers them.
inline constexpr std::array<SshKeyAlgorithm, 5> kSshKeyAlgorithms = {
    SshKeyAlgorithm::ed25519, SshKeyAlgorithm::rsa3072, SshKeyAlgorithm::rsa4096, SshKeyAlgorithm::ecdsaP256,
    SshKeyAlgorithm::ecdsaP384};

// "Ed25519 (recommended)", "RSA 3072", ...
QString label(SshKeyAlgorithm algorithm);
// The key type name: "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384".
QString keyTypeName(SshKeyAlgorithm algorithm);

struct GeneratedKey {
    QString privateKey;
    QString publicKey;  // "type base64" and " comment" when the comment is not empty
    QString type;
    QString fingerprint;
};

// Generates on a worker thread. An empty passphrase gives an unencrypted private key. A failure
// of the cryptographic library is a Failure with the library's error as its detail.
QCoro::Task<GeneratedKey> generateSshKey(SshKeyAlgorithm algorithm, QString comment, QString passphrase);

}  // namespace halvo
