#include "core/ssh/private_key_import.h"

#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/ssh_signing_key.h"
#include "core/ssh/ssh_wire.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <openssl/crypto.h>

#include <string_view>

namespace halvo {

namespace {

// libssh explains a key it cannot read only in its log, whose level and callback belong to
// the calling thread: the last warning of the attempt is the reader's own detail.
thread_local std::string* importWarning = nullptr;

void takeImportWarning(int, const char*, const char* buffer, void*) {
    if (!importWarning || !buffer) return;
    std::string_view line(buffer);
    // "function: message", sometimes with the function named twice.
    for (std::size_t colon; (colon = line.find(": ")) != std::string_view::npos &&
                            line.substr(0, colon).find_first_of(" ") == std::string_view::npos;)
        line.remove_prefix(colon + 2);
    *importWarning = line;
}

// Asked by libssh (and through it OpenSSL) for a passphrase that was not given: there is
// none, and nobody is asked. Without it OpenSSL reads the controlling terminal.
int noPassphrase(const char*, char*, size_t, int, int, void*) {
    return -1;
}

struct WipedText {
    std::string bytes;
    ~WipedText() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

int importWithLibssh(const std::string& text, const char* passphrase, ssh_key* key, std::string* warning) {
    const int level = ssh_get_log_level();
    const ssh_logging_callback previous = ssh_get_log_callback();
    ssh_set_log_callback(&takeImportWarning);
    ssh_set_log_level(SSH_LOG_WARN);
    std::string ignored;
    importWarning = warning ? warning : &ignored;
    const int rc = ssh_pki_import_privkey_base64(text.c_str(), passphrase, &noPassphrase, nullptr, key);
    importWarning = nullptr;
    ssh_set_log_level(level);
    ssh_set_log_callback(previous);
    return rc;
}

// A DSA private key: PEM "DSA PRIVATE KEY", or an OPENSSH container holding an ssh-dss key.
bool isDsaKeyText(const std::string& text) {
    if (text.find("-----BEGIN DSA PRIVATE KEY-----") != std::string::npos) return true;
    const auto file = readOpensshKeyFile(text);
    if (!file) return false;
    WireReader blob(file->publicBlob);
    const auto type = blob.string();
    return type && *type == "ssh-dss";
}

}  // namespace

int importPrivateKeyText(const std::string& text, const std::optional<std::string>& passphrase,
                         ssh_key_struct** key, std::string* warning) {
    *key = nullptr;
    const std::string given = passphrase.value_or(std::string());
    if (hasOpensshKeyHeader(text)) {
        // An OPENSSH container reaches libssh only as one ours has read and written afresh,
        // never encrypted: ours reads every cipher OpenSSH writes, and libssh stumbles over
        // some of them and over damaged containers (a wrong magic byte among them).
        const auto file = readOpensshKeyFile(text);
        if (!file) {
            if (warning) *warning = "the key's container is damaged or its cipher is not one Halvo reads";
            return SSH_ERROR;
        }
        const auto plain = plainOpensshText(*file, given);
        if (!plain) {
            if (warning) *warning = "the passphrase does not open the key";
            return SSH_ERROR;
        }
        const WipedText opened{*plain};
        return importWithLibssh(opened.bytes, nullptr, key, warning);
    }
    return importWithLibssh(text, given.empty() ? nullptr : given.c_str(), key, warning);
}

std::optional<QString> privateKeyRefusal(const std::string& privateKey,
                                         const std::optional<std::string>& passphrase) {
    SshKeyProblem problem;
    if (SshSigningKey::read(privateKey, passphrase.value_or(""), &problem)) return std::nullopt;
    switch (problem) {
        case SshKeyProblem::unreadable:
            if (const auto cipher = opensshCipherName(privateKey); cipher && !readsOpensshCipher(*cipher)) {
                return QStringLiteral(
                           "This key is encrypted with %1, which Halvo cannot open. Give it a passphrase "
                           "with aes256-ctr (ssh-keygen -p -Z aes256-ctr) and store it again.")
                    .arg(QString::fromStdString(*cipher));
            }
            if (isDsaKeyText(privateKey)) {
                return QStringLiteral(
                    "This is a DSA key, which Halvo cannot use and SSH servers no longer accept. Make an "
                    "Ed25519 key instead.");
            }
            return std::nullopt;
        case SshKeyProblem::tooManyRounds:
            return QStringLiteral(
                "This key is encrypted with more than 1,000 KDF rounds, too many to open. Give it a "
                "passphrase with fewer rounds (ssh-keygen -p -a 100) and store it again.");
        case SshKeyProblem::tooManyIterations:
            return QStringLiteral(
                "This key is encrypted with more than 10,000,000 KDF iterations, too many to open. Give it "
                "a passphrase with fewer iterations (ssh-keygen -p -a 100) and store it again.");
        case SshKeyProblem::scryptTooCostly:
            return QStringLiteral(
                "This key is encrypted with scrypt settings that cost too much to open. Give it a "
                "passphrase with lighter settings (ssh-keygen -p -a 100) and store it again.");
        case SshKeyProblem::partsDisagree:
            return QStringLiteral(
                "This key is damaged: its parts do not belong together, so it cannot sign. Paste it "
                "again from the original file.");
    }
    return std::nullopt;
}

std::optional<std::string> publicKeyLineOf(const std::string& privateKey, const std::string& comment,
                                           const std::optional<std::string>& passphrase) {
    // libssh derives with whatever round or iteration count the text names.
    if (keyDerivationProblem(privateKey, passphrase.value_or(""))) return std::nullopt;
    ssh_key key = nullptr;
    if (importPrivateKeyText(privateKey, passphrase, &key) != SSH_OK) return std::nullopt;
    char* b64 = nullptr;
    const bool exported = ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK && b64;
    ssh_key_free(key);
    if (!exported) return std::nullopt;
    const std::string encoded(b64);
    ssh_string_free_char(b64);
    const auto bytes = base64Decode(encoded);
    if (!bytes || bytes->empty()) return std::nullopt;
    WireReader r(*bytes);
    const auto type = r.string();
    if (!type) return std::nullopt;
    std::string line = std::string(*type) + " " + encoded;
    if (!comment.empty()) line += " " + comment;
    return line;
}

}  // namespace halvo
