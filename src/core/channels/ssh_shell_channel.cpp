/*
 * Opens an SSH shell and runs it as a terminal channel. The opener awaits the connection and gives
 * it to the context unless the open was cancelled. It then opens the shell at the terminal's size
 * with the host's environment. startupLine turns refused variables, the start folder and the
 * start-up command into one first line of input.
 */
#include "core/channels/ssh_shell_channel.h"

#include "core/ssh/ssh_connection.h"

#include <QString>

#include <algorithm>
#include <map>
#include <regex>

namespace halvo {

namespace {

std::string trimmedText(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace

ChannelEnd SshShellChannel::endOf(const SshChannelEnd& end) {
    // Tested for presence, so an exit status of 0 still gives a clean end with code 0.
    if (end.exitStatus) return ChannelEnd::cleanEnd(*end.exitStatus);
    if (!end.exitSignal.empty()) return ChannelEnd::cleanEnd();
    return ChannelEnd::lost(lostConnectionSentence(end.error));
}

SshShellChannel::SshShellChannel(std::unique_ptr<SshChannel> session) : TransportChannel(std::move(session)) {
    // Connected before the transport is started, so an end reported from then on reaches finish(),
    // where only the first end counts.
    connect(&transport(), &SshChannel::ended, this, [this](const SshChannelEnd& end) { finish(endOf(end)); });
    transport().startOutput();  // this channel holds on for its own consumer
}

SshShellChannel::~SshShellChannel() = default;

void SshShellChannel::closeTransport() {
    // Recorded before closing, so the clean end wins over any end the closing transport then
    // reports.
    finish(ChannelEnd::cleanEnd());
    transport().close();
}

QCoro::Task<OpenedChannel> SshShellOpener::open(HostPayload host, OpenContext context) const {
    OpenedChannel opened;
    auto connecting = connectOverSsh(host, context);
    std::shared_ptr<SshConnection> connection = co_await connecting;
    // A cancelled open closes the fresh connection and returns no channel.
    if (context.cancelled()) {
        connection->close();
        co_return opened;
    }
    context.keepConnection(connection);
    const ChannelSize size = context.size();
    // Building a std::map keeps the first value of a repeated name, the same one startupLine
    // exports.
    auto opening = connection->shell(
        size.cols, std::map<std::string, std::string>(host.environment.begin(), host.environment.end()),
        size.rows);
    std::unique_ptr<SshChannel> session = co_await opening;
    if (const auto line = startupLine(host, connection->rejectedRequests()))
        opened.firstInput = QByteArray::fromStdString(*line);
    opened.channel = std::make_unique<SshShellChannel>(std::move(session));
    co_return opened;
}

std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool isShellName(const std::string& name) {
    static const std::regex pattern("^[A-Za-z_][A-Za-z0-9_]*$");
    return std::regex_match(name, pattern);
}

std::optional<std::string> startupLine(const HostPayload& host,
                                       const std::vector<std::string>& rejectedRequests) {
    std::vector<std::string> parts;
    std::vector<std::string> refused;
    // Only "env:" rejections count; they are stripped of that prefix and kept once each, in order,
    // so {"env:LANG", "pty", "env:LANG"} gives {"LANG"}.
    for (const std::string& r : rejectedRequests) {
        if (r.rfind("env:", 0) != 0) continue;
        const std::string name = r.substr(4);
        if (std::find(refused.begin(), refused.end(), name) == refused.end()) refused.push_back(name);
    }
    for (const std::string& name : refused) {
        if (!isShellName(name)) continue;
        std::string value;  // the first entry of that name, the one the server was sent
        for (const auto& [key, v] : host.environment)
            if (key == name) {
                value = v;
                break;
            }
        // Example: LANG=C.UTF-8 refused, start folder " /srv " and no command give "export
        // LANG='C.UTF-8' && cd '/srv'\n"; a refused name absent from the environment exports ''.
        parts.push_back("export " + name + "=" + shellQuote(value));
    }
    if (const std::string path = trimmedText(host.initialPath); !path.empty())
        parts.push_back("cd " + shellQuote(path));
    // The command is sent as typed, unquoted.
    if (const std::string command = trimmedText(host.startupCommand); !command.empty())
        parts.push_back(command);
    if (parts.empty()) return std::nullopt;
    std::string line;
    for (size_t i = 0; i < parts.size(); ++i) line += (i ? " && " : "") + parts[i];
    return line + "\n";
}

}  // namespace halvo
