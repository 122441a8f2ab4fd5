/*
 * Converts vault payloads between their structs and the JSON stored for them, and gives hosts
 * their display and readiness helpers. Enumerations travel as text through small value-name
 * tables: wireName looks up the text, and the FromWire functions turn text back, falling back to a
 * fixed default for anything unknown. VaultPayload::fromJson reads the "type" member and hands the
 * object to the matching payload's fromJson, and each toJson writes the same member names back.
 * Many unset, empty or default-valued members are left out on write, and the readers restore those
 * defaults when a member is missing.
 */
#include "models/vault_payload.h"
#include "models/json.h"

#include <utility>

namespace halvo {

namespace {

// A reference to an array of value and wire-name pairs; taking it by reference lets the templates
// deduce N from the table itself.
template <typename E, std::size_t N>
using Names = std::pair<E, std::string_view>[N];

template <typename E, std::size_t N>
std::string_view wireOf(const Names<E, N>& names, E value) {
    for (const auto& [v, n] : names)
        if (v == value) return n;
    // A value missing from the table gives an empty view.
    return {};
}

template <typename E, std::size_t N>
E fromWireOf(const Names<E, N>& names, std::string_view text, E fallback) {
    for (const auto& [v, n] : names)
        if (n == text) return v;
    // Unknown text, including a different letter case, gives the fallback rather than an error.
    return fallback;
}

// The wire names are the strings stored in documents, so changing one makes text already stored
// read back as the fallback.
constexpr std::pair<VaultItemKind, std::string_view> kKinds[] = {{VaultItemKind::host, "host"},
                                                                 {VaultItemKind::credential, "credential"},
                                                                 {VaultItemKind::sshKey, "ssh_key"},
                                                                 {VaultItemKind::folder, "folder"},
                                                                 {VaultItemKind::knownHost, "known_host"},
                                                                 {VaultItemKind::snippet, "snippet"}};
constexpr std::pair<HostProtocol, std::string_view> kProtocols[] = {{HostProtocol::ssh, "ssh"},
                                                                    {HostProtocol::mosh, "mosh"},
                                                                    {HostProtocol::telnet, "telnet"},
                                                                    {HostProtocol::serial, "serial"}};
constexpr std::pair<SshAuthMethod, std::string_view> kAuth[] = {{SshAuthMethod::password, "password"},
                                                                {SshAuthMethod::publicKey, "public_key"},
                                                                {SshAuthMethod::agent, "agent"}};
constexpr std::pair<CredentialSource, std::string_view> kSources[] = {{CredentialSource::inline_, "inline"},
                                                                      {CredentialSource::vault, "vault"}};
constexpr std::pair<HostProxyKind, std::string_view> kProxyKinds[] = {
    {HostProxyKind::none, "none"}, {HostProxyKind::http, "http"}, {HostProxyKind::socks5, "socks5"}};

// Reads an enumeration member: missing or null gives the fallback, a non-text fails.
template <typename E, std::size_t N>
E enumMember(const Json& object, const char* key, const Names<E, N>& names, E fallback) {
    // Text missing from the table also gives the fallback, so "protocol": "rdp" reads as
    // HostProtocol::ssh in a host.
    auto text = jsonread::optionalText(object, key);
    return text ? fromWireOf(names, *text, fallback) : fallback;
}

// Left out when unset; optionalText and optionalInteger read the absence back as nullopt.
void putOptional(Json& out, const char* key, const std::optional<std::string>& v) {
    if (v) out[key] = *v;
}
void putOptional(Json& out, const char* key, const std::optional<std::int64_t>& v) {
    if (v) out[key] = *v;
}
// An empty string is left out, and the text reader's empty default restores it.
void putNonEmpty(Json& out, const char* key, const std::string& v) {
    if (!v.empty()) out[key] = v;
}

// Trims ASCII whitespace at both ends; an all-whitespace string becomes empty.
std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string_view wireName(VaultItemKind v) {
    return wireOf(kKinds, v);
}
std::string_view wireName(HostProtocol v) {
    return wireOf(kProtocols, v);
}
std::string_view wireName(SshAuthMethod v) {
    return wireOf(kAuth, v);
}
std::string_view wireName(CredentialSource v) {
    return wireOf(kSources, v);
}
std::string_view wireName(HostProxyKind v) {
    return wireOf(kProxyKinds, v);
}

// Each reader has its own fallback for unknown text: snippet, ssh, password, vault and none.
VaultItemKind vaultItemKindFromWire(std::string_view t) {
    return fromWireOf(kKinds, t, VaultItemKind::snippet);
}
HostProtocol hostProtocolFromWire(std::string_view t) {
    return fromWireOf(kProtocols, t, HostProtocol::ssh);
}
SshAuthMethod sshAuthMethodFromWire(std::string_view t) {
    return fromWireOf(kAuth, t, SshAuthMethod::password);
}
CredentialSource credentialSourceFromWire(std::string_view t) {
    return fromWireOf(kSources, t, CredentialSource::vault);
}
HostProxyKind hostProxyKindFromWire(std::string_view t) {
    return fromWireOf(kProxyKinds, t, HostProxyKind::none);
}

std::string_view label(HostProtocol protocol) {
    switch (protocol) {
        case HostProtocol::ssh:
            return "SSH";
        case HostProtocol::mosh:
            return "Mosh";
        case HostProtocol::telnet:
            return "Telnet";
        case HostProtocol::serial:
            return "Serial";
    }
    // Reached only for a value outside the listed enumerators.
    return "SSH";
}

// Telnet uses 23; SSH, Mosh and serial all use 22.
int defaultPort(HostProtocol protocol) {
    return protocol == HostProtocol::telnet ? 23 : 22;
}

std::shared_ptr<VaultPayload> VaultPayload::fromJson(const Json& object) {
    if (!object.is_object()) throw FormatError("a payload is not a JSON object");
    auto type = jsonread::optionalText(object, "type");
    // A missing "type" and any unrecognised one both read as a snippet; a "type" that is not text
    // throws.
    switch (type ? vaultItemKindFromWire(*type) : VaultItemKind::snippet) {
        case VaultItemKind::host:
            return std::make_shared<HostPayload>(HostPayload::fromJson(object));
        case VaultItemKind::credential:
            return std::make_shared<CredentialPayload>(CredentialPayload::fromJson(object));
        case VaultItemKind::sshKey:
            return std::make_shared<SshKeyPayload>(SshKeyPayload::fromJson(object));
        case VaultItemKind::folder:
            return std::make_shared<FolderPayload>(FolderPayload::fromJson(object));
        case VaultItemKind::knownHost:
            return std::make_shared<KnownHostPayload>(KnownHostPayload::fromJson(object));
        case VaultItemKind::snippet:
            break;
    }
    return std::make_shared<SnippetPayload>(SnippetPayload::fromJson(object));
}

// ---- HostProxy, SerialSettings

Json HostProxy::toJson() const {
    Json out = Json::object();
    out["kind"] = wireName(kind);
    out["host"] = host;
    out["port"] = port;
    putNonEmpty(out, "username", username);
    putNonEmpty(out, "password", password);
    return out;
}

// A missing or null proxy gives a default HostProxy; one that is present but not an object fails
// the whole host read.
HostProxy HostProxy::fromJson(const Json* object) {
    HostProxy p;
    if (!object || object->is_null()) return p;
    if (!object->is_object()) throw FormatError("member \"proxy\" is not an object");
    p.kind = enumMember(*object, "kind", kProxyKinds, HostProxyKind::none);
    p.host = jsonread::text(*object, "host");
    p.port = jsonread::integer32(*object, "port", 0);
    p.username = jsonread::text(*object, "username");
    p.password = jsonread::text(*object, "password");
    return p;
}

std::string SerialSettings::summary() const {
    // Only "odd" and "even" get letters; any other parity shows N. 115200 baud, 8 data bits,
    // parity "none" and 1 stop bit give "115200 8N1".
    const char* p = parity == "odd" ? "O" : parity == "even" ? "E" : "N";
    return std::to_string(baudRate) + " " + std::to_string(dataBits) + p + std::to_string(stopBits);
}

Json SerialSettings::toJson() const {
    Json out = Json::object();
    out["device"] = device;
    out["baud_rate"] = baudRate;
    out["data_bits"] = dataBits;
    out["parity"] = parity;
    out["stop_bits"] = stopBits;
    out["flow_control"] = flowControl;
    return out;
}

SerialSettings SerialSettings::fromJson(const Json* object) {
    SerialSettings s;
    // Only a missing or null serial object yields the struct's own defaults; inside a present
    // object each missing member gets the default listed here.
    if (!object || object->is_null()) return s;
    if (!object->is_object()) throw FormatError("member \"serial\" is not an object");
    s.device = jsonread::text(*object, "device");
    s.baudRate = jsonread::integer32(*object, "baud_rate", 115200);
    s.dataBits = jsonread::integer32(*object, "data_bits", 8);
    s.parity = jsonread::text(*object, "parity", "none");
    s.stopBits = jsonread::integer32(*object, "stop_bits", 1);
    s.flowControl = jsonread::text(*object, "flow_control", "none");
    return s;
}

// ---- HostPayload

Json HostPayload::toJson() const {
    Json out = Json::object();
    out["type"] = "host";
    out["name"] = name_;
    out["hostname"] = hostname;
    out["port"] = port;
    out["username"] = username;
    // SSH is the reader's default, so only other protocols are written.
    if (protocol != HostProtocol::ssh) out["protocol"] = wireName(protocol);
    out["auth_method"] = wireName(authMethod);
    out["credential_source"] = wireName(credentialSource);
    putOptional(out, "credential_id", credentialId);
    putOptional(out, "key_id", keyId);
    putNonEmpty(out, "inline_password", inlinePassword);
    putNonEmpty(out, "inline_private_key", inlinePrivateKey);
    putNonEmpty(out, "inline_passphrase", inlinePassphrase);
    putNonEmpty(out, "inline_certificate", inlineCertificate);
    putOptional(out, "jump_host_id", jumpHostId);
    putOptional(out, "folder_id", folderId);
    out["tags"] = tags;
    out["notes"] = notes;
    out["initial_path"] = initialPath;
    out["startup_command"] = startupCommand;
    // Entries go in stored order, and Json keeps member order as written; a name listed twice
    // keeps only its last value.
    if (!environment.empty()) {
        Json env = Json::object();
        for (const auto& [k, v] : environment) env[k] = v;
        out["environment"] = std::move(env);
    }
    // 30 seconds and no agent forwarding match the reader's defaults, so only other values are
    // written.
    if (keepAliveSeconds != 30) out["keep_alive_seconds"] = keepAliveSeconds;
    if (forwardAgent) out["forward_agent"] = true;
    if (proxy.kind != HostProxyKind::none) out["proxy"] = proxy.toJson();
    // Serial settings are written only for serial hosts, so any settings a non-serial host holds
    // are not saved.
    if (protocol == HostProtocol::serial) out["serial"] = serial.toJson();
    putNonEmpty(out, "mosh_server", moshServer);
    putOptional(out, "last_connected_at", lastConnectedAt);
    putNonEmpty(out, "os_id", osId);
    putNonEmpty(out, "os_name", osName);
    putOptional(out, "os_detected_at", osDetectedAt);
    return out;
}

HostPayload HostPayload::fromJson(const Json& o) {
    using namespace jsonread;
    HostPayload h;
    h.name_ = text(o, "name");
    h.hostname = text(o, "hostname");
    // The port is always written, so this default of 22 applies only to documents without one,
    // whatever the protocol.
    h.port = integer32(o, "port", 22);
    h.username = text(o, "username");
    h.protocol = enumMember(o, "protocol", kProtocols, HostProtocol::ssh);
    h.authMethod = enumMember(o, "auth_method", kAuth, SshAuthMethod::password);
    h.credentialSource = enumMember(o, "credential_source", kSources, CredentialSource::vault);
    h.credentialId = optionalText(o, "credential_id");
    h.keyId = optionalText(o, "key_id");
    h.inlinePassword = text(o, "inline_password");
    h.inlinePrivateKey = text(o, "inline_private_key");
    h.inlinePassphrase = text(o, "inline_passphrase");
    h.inlineCertificate = text(o, "inline_certificate");
    h.jumpHostId = optionalText(o, "jump_host_id");
    h.folderId = optionalText(o, "folder_id");
    if (const Json* tags = member(o, "tags")) {
        if (!tags->is_array()) throw FormatError("member \"tags\" is not a list");
        // Tags are kept as text, so a number 5 in the list becomes "5"; a tags member that is not
        // a list fails the read.
        for (const auto& t : *tags) h.tags.push_back(textForm(t));
    }
    h.notes = text(o, "notes");
    h.initialPath = text(o, "initial_path");
    h.startupCommand = text(o, "startup_command");
    if (const Json* env = member(o, "environment")) {
        if (!env->is_object()) throw FormatError("member \"environment\" is not an object");
        // Values go through textForm, so non-string values keep their JSON text; items() follows
        // the written order.
        for (const auto& [k, v] : env->items()) h.environment.emplace_back(k, textForm(v));
    }
    h.keepAliveSeconds = integer32(o, "keep_alive_seconds", 30);
    h.forwardAgent = boolean(o, "forward_agent", false);
    // member gives null for a missing proxy or serial, which their readers turn into defaults.
    h.proxy = HostProxy::fromJson(member(o, "proxy"));
    h.serial = SerialSettings::fromJson(member(o, "serial"));
    h.moshServer = text(o, "mosh_server");
    h.lastConnectedAt = optionalInteger(o, "last_connected_at");
    h.osId = text(o, "os_id");
    h.osName = text(o, "os_name");
    h.osDetectedAt = optionalInteger(o, "os_detected_at");
    return h;
}

std::string HostPayload::address() const {
    // Serial hosts are shown by device; others show the port only when it differs from the
    // protocol's default, so host db on SSH port 2222 gives db:2222 and on 22 just db.
    if (protocol == HostProtocol::serial) return serial.device;
    if (port == defaultPort(protocol)) return hostname;
    return hostname + ":" + std::to_string(port);
}

std::string HostPayload::target() const {
    switch (protocol) {
        case HostProtocol::serial:
            return serial.device + "  \u00b7  " + serial.summary();
        case HostProtocol::telnet:
            return "telnet://" + address();
        default:
            // SSH and Mosh prefix the user when one is set, giving root@db:2222.
            return username.empty() ? address() : username + "@" + address();
    }
}

bool HostPayload::hasSecret() const {
    // Telnet and serial hosts return true whatever their auth fields hold.
    if (protocol == HostProtocol::telnet || protocol == HostProtocol::serial) return true;
    switch (authMethod) {
        case SshAuthMethod::agent:
            return true;
        case SshAuthMethod::password:
            // An inline password must be non-empty; from the vault only the presence of a
            // credential id is checked.
            return credentialSource == CredentialSource::inline_ ? !inlinePassword.empty()
                                                                 : credentialId.has_value();
        case SshAuthMethod::publicKey:
            // An inline key made only of whitespace counts as missing.
            return credentialSource == CredentialSource::inline_ ? !trimmed(inlinePrivateKey).empty()
                                                                 : keyId.has_value();
    }
    // Reached only for a value outside the listed auth methods.
    return false;
}

HostPayload HostPayload::copyWith(const HostChanges& c) const {
    // Starts from a full copy; only the changes that are set replace fields, and the rest stay as
    // they were.
    HostPayload h = *this;
    if (c.authMethod) h.authMethod = *c.authMethod;
    if (c.credentialSource) h.credentialSource = *c.credentialSource;
    if (c.credentialId) h.credentialId = c.credentialId();
    if (c.keyId) h.keyId = c.keyId();
    if (c.jumpHostId) h.jumpHostId = c.jumpHostId();
    if (c.lastConnectedAt) h.lastConnectedAt = c.lastConnectedAt;
    if (c.osId) h.osId = *c.osId;
    if (c.osName) h.osName = *c.osName;
    if (c.osDetectedAt) h.osDetectedAt = c.osDetectedAt;
    return h;
}

// ---- the smaller payloads

Json CredentialPayload::toJson() const {
    // Every field is written, an empty password included; only the folder is left out when unset.
    Json out = Json::object();
    out["type"] = "credential";
    out["name"] = name_;
    out["username"] = username;
    out["password"] = password;
    out["notes"] = notes;
    putOptional(out, "folder_id", folderId);
    return out;
}

CredentialPayload CredentialPayload::fromJson(const Json& o) {
    using namespace jsonread;
    CredentialPayload c;
    c.name_ = text(o, "name");
    c.username = text(o, "username");
    c.password = text(o, "password");
    c.notes = text(o, "notes");
    c.folderId = optionalText(o, "folder_id");
    return c;
}

// Only the certificate and folder are left out when empty; the private key and passphrase are
// always written.
Json SshKeyPayload::toJson() const {
    Json out = Json::object();
    out["type"] = "ssh_key";
    out["name"] = name_;
    out["private_key"] = privateKey;
    out["public_key"] = publicKey;
    out["passphrase"] = passphrase;
    out["key_type"] = keyType;
    out["fingerprint"] = fingerprint;
    putNonEmpty(out, "certificate", certificate);
    out["notes"] = notes;
    putOptional(out, "folder_id", folderId);
    return out;
}

SshKeyPayload SshKeyPayload::fromJson(const Json& o) {
    using namespace jsonread;
    SshKeyPayload k;
    k.name_ = text(o, "name");
    k.privateKey = text(o, "private_key");
    k.publicKey = text(o, "public_key");
    k.passphrase = text(o, "passphrase");
    k.keyType = text(o, "key_type");
    k.fingerprint = text(o, "fingerprint");
    k.certificate = text(o, "certificate");
    k.notes = text(o, "notes");
    k.folderId = optionalText(o, "folder_id");
    return k;
}

Json FolderPayload::toJson() const {
    Json out = Json::object();
    out["type"] = "folder";
    out["name"] = name_;
    putOptional(out, "parent_id", parentId);
    return out;
}

// A folder without parent_id reads back with no parent.
FolderPayload FolderPayload::fromJson(const Json& o) {
    FolderPayload f;
    f.name_ = jsonread::text(o, "name");
    f.parentId = jsonread::optionalText(o, "parent_id");
    return f;
}

std::string KnownHostPayload::name() const {
    // Port 22 shows the bare hostname; other ports take keyFor's form, so db on 2222 shows
    // db:2222.
    return port == 22 ? hostname : keyFor(hostname, port);
}

// Always includes the port, even 22: db and 22 give db:22.
std::string KnownHostPayload::keyFor(const std::string& hostname, int port) {
    return hostname + ":" + std::to_string(port);
}

// The port is always written, so a pin read back keeps its exact port, 22 included.
Json KnownHostPayload::toJson() const {
    Json out = Json::object();
    out["type"] = "known_host";
    out["hostname"] = hostname;
    out["port"] = port;
    out["key_type"] = keyType;
    out["fingerprint"] = fingerprint;
    putOptional(out, "first_seen_at", firstSeenAt);
    return out;
}

KnownHostPayload KnownHostPayload::fromJson(const Json& o) {
    using namespace jsonread;
    KnownHostPayload k;
    k.hostname = text(o, "hostname");
    k.port = integer32(o, "port", 22);
    k.keyType = text(o, "key_type");
    k.fingerprint = text(o, "fingerprint");
    k.firstSeenAt = optionalInteger(o, "first_seen_at");
    return k;
}

Json SnippetPayload::toJson() const {
    Json out = Json::object();
    out["type"] = "snippet";
    out["name"] = name_;
    out["command"] = command;
    out["notes"] = notes;
    return out;
}

// Unknown or missing types also land here through VaultPayload::fromJson, so this reader sees
// objects of any shape: other members are ignored, but a name, command or notes that is not text
// still fails.
SnippetPayload SnippetPayload::fromJson(const Json& o) {
    using namespace jsonread;
    SnippetPayload s;
    s.name_ = text(o, "name");
    s.command = text(o, "command");
    s.notes = text(o, "notes");
    return s;
}

}  // namespace halvo
