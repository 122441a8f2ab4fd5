#pragma once
// Telnet option negotiation and command stripping for a terminal client (RFC 854,
// 857 ECHO, 858 SGA, 1091 TERMINAL-TYPE, 1073 NAWS). Pure: bytes in, bytes out, so
// that it can be tested and fuzzed without a socket.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace halvo {

namespace telnet {
constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;
constexpr std::uint8_t TTYPE_IS = 0, TTYPE_SEND = 1;
}  // namespace telnet

class TelnetProtocol {
  public:
    static constexpr std::string_view kTerminalType = "xterm-256color";

    TelnetProtocol(int cols, int rows);

    // What the client sends first: IAC WILL NAWS, IAC WILL TERMINAL-TYPE (both offered).
    std::string greeting();

    struct Received {
        std::string data;     // the server's data with telnet commands removed
        std::string answers;  // negotiation answers to send back
    };
    Received receive(std::string_view chunk);

    // Stores the size; returns the window-size report to send when NAWS is in effect.
    std::string resize(int cols, int rows);

    // Data to send, with every 255 doubled.
    static std::string escape(std::string_view bytes);
    std::string windowSize() const;

    bool remoteEnabled(std::uint8_t option) const { return _remote.count(option) != 0; }
    bool localEnabled(std::uint8_t option) const { return _local.count(option) != 0; }

  private:
    enum class _State { data, iac, option, sb, sbIac };

    void negotiate(std::uint8_t command, std::uint8_t option, std::string& answers);
    void subnegotiation(std::string& answers) const;

    int _cols;
    int _rows;
    std::set<std::uint8_t> _remote;
    std::set<std::uint8_t> _local;
    std::set<std::uint8_t> _offered;
    _State _state = _State::data;
    std::uint8_t _command = 0;
    std::string _sb;
    bool _lastWasCr = false;
};

}  // namespace halvo
