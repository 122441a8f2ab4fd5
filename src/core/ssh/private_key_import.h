#pragma once
// Reading a private-key text, the one way sign-in and the key editor do it. An encrypted
// "OPENSSH PRIVATE KEY" is opened by our own reader and handed to libssh plain (libssh 0.10
// crashes on the AEAD ciphers there), and no reader ever asks on the terminal for a
// passphrase that was not given.
#include <QString>

#include <optional>
#include <string>

struct ssh_key_struct;

namespace halvo {

// SSH_OK with the key in `key`, or SSH_ERROR. An empty passphrase counts as none. On failure
// `warning`, when given, holds libssh's own reason if it gave one.
int importPrivateKeyText(const std::string& text, const std::optional<std::string>& passphrase,
                         ssh_key_struct** key, std::string* warning = nullptr);

// The sentence refusing a private key that must not be stored or used: one asking for too
// costly a key derivation, one whose parts do not belong together, one encrypted with a
// cipher we cannot open, or a DSA key. None for every other key, readable or not.
std::optional<QString> privateKeyRefusal(const std::string& privateKey,
                                         const std::optional<std::string>& passphrase);

// The OpenSSH public-key line ("type base64[ comment]") of the key in a private-key text, as
// libssh reads it; none when it does not read or asks for too costly a key derivation.
std::optional<std::string> publicKeyLineOf(const std::string& privateKey, const std::string& comment,
                                           const std::optional<std::string>& passphrase);

}  // namespace halvo
