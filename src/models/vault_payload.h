#pragma once
// Vault records: the six payload kinds, their enumerations and their JSON form.
#include "models/json_fwd.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo {

enum class VaultItemKind { host, credential, sshKey, folder, knownHost, snippet };
enum class HostProtocol { ssh, mosh, telnet, serial };
// Whether a host of this protocol is reached over SSH: SSH itself, and mosh, which starts
// its server over SSH. Such a host has sign-in, files, key install and ssh_config.
constexpr bool speaksSsh(HostProtocol protocol) {
    return protocol == HostProtocol::ssh || protocol == HostProtocol::mosh;
}
enum class SshAuthMethod { password, publicKey, agent };
enum class CredentialSource { inline_, vault };
enum class HostProxyKind { none, http, socks5 };

// Wire names in JSON; fromWire gives the first value with that name, or the fallback
// (snippet, ssh, password, vault, none) for any other text.
std::string_view wireName(VaultItemKind v);
std::string_view wireName(HostProtocol v);
std::string_view wireName(SshAuthMethod v);
std::string_view wireName(CredentialSource v);
std::string_view wireName(HostProxyKind v);

VaultItemKind vaultItemKindFromWire(std::string_view text);
HostProtocol hostProtocolFromWire(std::string_view text);
SshAuthMethod sshAuthMethodFromWire(std::string_view text);
CredentialSource credentialSourceFromWire(std::string_view text);
HostProxyKind hostProxyKindFromWire(std::string_view text);

// "SSH", "Mosh", "Telnet", "Serial".
std::string_view label(HostProtocol protocol);
// 23 for telnet, 22 for everything else.
int defaultPort(HostProtocol protocol);

class VaultPayload {
  public:
    virtual ~VaultPayload() = default;
    virtual VaultItemKind kind() const = 0;
    virtual std::string name() const = 0;
    virtual Json toJson() const = 0;
    virtual std::shared_ptr<VaultPayload> clone() const = 0;

    // Reads any payload by its "type"; an unknown or missing type reads as a snippet.
    // Throws FormatError when a member has the wrong JSON type.
    static std::shared_ptr<VaultPayload> fromJson(const Json& object);
};

struct HostProxy {
    HostProxyKind kind = HostProxyKind::none;
    std::string host;
    int port = 0;
    std::string username;
    std::string password;

    bool isSet() const { return kind != HostProxyKind::none && !host.empty() && port > 0; }
    Json toJson() const;
    // A missing (null) object gives the empty proxy.
    static HostProxy fromJson(const Json* object);
    bool operator==(const HostProxy&) const = default;
};

struct SerialSettings {
    std::string device;
    int baudRate = 115200;
    int dataBits = 8;
    std::string parity = "none";
    int stopBits = 1;
    std::string flowControl = "none";

    // "115200 8N1".
    std::string summary() const;
    Json toJson() const;
    static SerialSettings fromJson(const Json* object);
    bool operator==(const SerialSettings&) const = default;
};

// Optional changes for HostPayload::copyWith. The id members take a function so that
// "clear" (a function returning nothing) differs from "keep" (no function).
struct HostChanges {
    using IdFn = std::function<std::optional<std::string>()>;
    std::optional<SshAuthMethod> authMethod;
    std::optional<CredentialSource> credentialSource;
    IdFn credentialId;
    IdFn keyId;
    IdFn jumpHostId;
    std::optional<std::int64_t> lastConnectedAt;
    std::optional<std::string> osId;
    std::optional<std::string> osName;
    std::optional<std::int64_t> osDetectedAt;
};

class HostPayload final : public VaultPayload {
  public:
    std::string name_;
    std::string hostname;
    int port = 22;
    std::string username;
    HostProtocol protocol = HostProtocol::ssh;
    SshAuthMethod authMethod = SshAuthMethod::password;
    CredentialSource credentialSource = CredentialSource::vault;
    std::optional<std::string> credentialId;
    std::optional<std::string> keyId;
    std::string inlinePassword;
    std::string inlinePrivateKey;
    std::string inlinePassphrase;
    std::string inlineCertificate;
    std::optional<std::string> jumpHostId;
    std::optional<std::string> folderId;
    std::vector<std::string> tags;
    std::string notes;
    std::string initialPath;
    std::string startupCommand;
    // In the order written: SSH environment requests and SetEnv follow it.
    std::vector<std::pair<std::string, std::string>> environment;
    int keepAliveSeconds = 30;
    bool forwardAgent = false;
    HostProxy proxy;
    SerialSettings serial;
    std::string moshServer;
    std::optional<std::int64_t> lastConnectedAt;
    std::string osId;
    std::string osName;
    std::optional<std::int64_t> osDetectedAt;

    VaultItemKind kind() const override { return VaultItemKind::host; }
    std::string name() const override { return name_; }
    Json toJson() const override;
    std::shared_ptr<VaultPayload> clone() const override { return std::make_shared<HostPayload>(*this); }
    static HostPayload fromJson(const Json& object);

    // Where the host is: the serial device, or the host name with ":port" unless the port is the default.
    std::string address() const;
    // One line for lists: "user@address", "telnet://address" or "device  ·  115200 8N1".
    std::string target() const;
    // Whether the host can sign in without asking the user.
    bool hasSecret() const;
    HostPayload copyWith(const HostChanges& changes) const;
};

class CredentialPayload final : public VaultPayload {
  public:
    std::string name_;
    std::string username;
    std::string password;
    std::string notes;
    std::optional<std::string> folderId;

    VaultItemKind kind() const override { return VaultItemKind::credential; }
    std::string name() const override { return name_; }
    Json toJson() const override;
    std::shared_ptr<VaultPayload> clone() const override {
        return std::make_shared<CredentialPayload>(*this);
    }
    static CredentialPayload fromJson(const Json& object);
};

class SshKeyPayload final : public VaultPayload {
  public:
    std::string name_;
    std::string privateKey;
    std::string publicKey;
    std::string passphrase;
    std::string keyType;
    std::string fingerprint;
    std::string certificate;
    std::string notes;
    std::optional<std::string> folderId;

    VaultItemKind kind() const override { return VaultItemKind::sshKey; }
    std::string name() const override { return name_; }
    Json toJson() const override;
    std::shared_ptr<VaultPayload> clone() const override { return std::make_shared<SshKeyPayload>(*this); }
    static SshKeyPayload fromJson(const Json& object);
};

class FolderPayload final : public VaultPayload {
  public:
    std::string name_;
    std::optional<std::string> parentId;

    VaultItemKind kind() const override { return VaultItemKind::folder; }
    std::string name() const override { return name_; }
    Json toJson() const override;
    std::shared_ptr<VaultPayload> clone() const override { return std::make_shared<FolderPayload>(*this); }
    static FolderPayload fromJson(const Json& object);
};

// A pinned host key.
class KnownHostPayload final : public VaultPayload {
  public:
    std::string hostname;
    int port = 22;
    std::string keyType;
    std::string fingerprint;
    std::optional<std::int64_t> firstSeenAt;

    VaultItemKind kind() const override { return VaultItemKind::knownHost; }
    // The bare host name on port 22, else "host:port".
    std::string name() const override;
    Json toJson() const override;
    std::shared_ptr<VaultPayload> clone() const override { return std::make_shared<KnownHostPayload>(*this); }
    static KnownHostPayload fromJson(const Json& object);
    // "host:port" for every port, 22 included: the key of pinned host keys.
    static std::string keyFor(const std::string& hostname, int port);
};

class SnippetPayload final : public VaultPayload {
  public:
    std::string name_;
    std::string command;
    std::string notes;

    VaultItemKind kind() const override { return VaultItemKind::snippet; }
    std::string name() const override { return name_; }
    Json toJson() const override;
    std::shared_ptr<VaultPayload> clone() const override { return std::make_shared<SnippetPayload>(*this); }
    static SnippetPayload fromJson(const Json& object);
    bool isEmpty() const { return name_.empty() && command.empty() && notes.empty(); }
};

// A payload as the device stores it: the text sealed from that very payload object.
struct SealedPayload {
    std::shared_ptr<const VaultPayload> of;
    std::string text;
};

// One vault entry. The payload is shared and never changed in place: edits make a new payload.
struct VaultItem {
    std::string id;
    std::shared_ptr<const VaultPayload> payload;
    std::int64_t rev = 0;
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
    bool deleted = false;
    bool pendingPush = false;
    // The sealed text of the payload when the device holds one (read from the device, fetched
    // or sealed by a save), so that a write keeps it instead of sealing the item again. It
    // counts only while `payload` is the object it was sealed from.
    std::shared_ptr<const SealedPayload> sealed = {};

    // The sealed text of the payload as it is now, or null.
    const std::string* sealedText() const {
        return sealed && sealed->of == payload ? &sealed->text : nullptr;
    }
    VaultItemKind kind() const { return payload->kind(); }
    std::string name() const { return payload->name(); }
    // The payload as the given class, or null when it is of another kind.
    template <typename P>
    const P* as() const {
        return dynamic_cast<const P*>(payload.get());
    }
};

}  // namespace halvo
