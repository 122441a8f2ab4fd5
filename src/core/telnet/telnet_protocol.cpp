/*
 * Implements a byte-at-a-time telnet state machine. receive walks each chunk through the states
 * data, iac, option, sb and sbIac, and keeps its state between calls so that a command split
 * across two chunks still parses. Option verbs go to negotiate, which tracks three sets: options
 * the server turned on (_remote), options the client agreed to perform (_local), and options
 * offered by greeting but not yet answered (_offered). A finished subnegotiation goes to
 * subnegotiation, which answers only a terminal-type request. Outgoing data goes through escape,
 * and windowSize builds the NAWS report from the size that resize stores.
 */
#include "core/telnet/telnet_protocol.h"

#include <algorithm>

namespace halvo {

using namespace telnet;

namespace {
// A server cannot make the client hold more than this of one subnegotiation; the rest
// is dropped (the only one answered is a few bytes long).
constexpr std::size_t kMaxSubnegotiation = 1024;

// Builds a three-byte command of IAC, verb and option; for example command(DO, ECHO) gives the
// bytes 255 253 1.
std::string command(std::uint8_t verb, std::uint8_t option) {
    return std::string{char(IAC), char(verb), char(option)};
}

// Doubles IAC so that a data byte of 255 is not read as the start of a command; every other byte
// is appended once.
void appendEscaped(std::string& out, std::uint8_t byte) {
    out.push_back(char(byte));
    if (byte == IAC) out.push_back(char(IAC));
}
}  // namespace

TelnetProtocol::TelnetProtocol(int cols, int rows) : _cols(cols), _rows(rows) {}

// Records both options as offered, so the server's DO reply counts as its answer and negotiate
// does not send a second WILL.
std::string TelnetProtocol::greeting() {
    _offered.insert(NAWS);
    _offered.insert(TTYPE);
    return command(WILL, NAWS) + command(WILL, TTYPE);
}

std::string TelnetProtocol::escape(std::string_view bytes) {
    std::string out;
    // Leaves a little slack for doubled 255 bytes; more doubling only grows the string.
    out.reserve(bytes.size() + 8);
    for (char c : bytes) appendEscaped(out, std::uint8_t(c));
    return out;
}

std::string TelnetProtocol::windowSize() const {
    // NAWS carries each dimension as a 16-bit big-endian value, so sizes are clamped to 0..65535.
    // For example, 300 columns gives the bytes 1 and 44. Each byte is escaped because a value byte
    // of 255 must travel as 255 255.
    const int cols = std::clamp(_cols, 0, 0xFFFF), rows = std::clamp(_rows, 0, 0xFFFF);
    std::string out{char(IAC), char(SB), char(NAWS)};
    appendEscaped(out, std::uint8_t(cols >> 8));
    appendEscaped(out, std::uint8_t(cols & 0xFF));
    appendEscaped(out, std::uint8_t(rows >> 8));
    appendEscaped(out, std::uint8_t(rows & 0xFF));
    out += {char(IAC), char(SE)};
    return out;
}

std::string TelnetProtocol::resize(int cols, int rows) {
    _cols = cols;
    _rows = rows;
    // Before NAWS is agreed nothing is sent; the stored size is used later, when the server's DO
    // NAWS makes negotiate call windowSize.
    return localEnabled(NAWS) ? windowSize() : std::string();
}

TelnetProtocol::Received TelnetProtocol::receive(std::string_view chunk) {
    Received out;
    out.data.reserve(chunk.size());
    // The state survives across calls, so an IAC at the end of one chunk is completed by the first
    // byte of the next.
    for (char c : chunk) {
        const auto byte = std::uint8_t(c);
        switch (_state) {
            case _State::data:
                if (byte == IAC) {
                    _state = _State::iac;
                } else if (byte == 0 && _lastWasCr) {
                    _lastWasCr = false;  // CR NUL is a bare CR
                } else {
                    out.data.push_back(c);
                    // Only the byte directly before a NUL matters, so CR x NUL keeps the NUL; an
                    // escaped 255 also clears the flag.
                    _lastWasCr = byte == '\r';
                }
                break;
            case _State::iac:
                // IAC IAC is an escaped data byte 255 and goes to data.
                if (byte == IAC) {
                    out.data.push_back(c);
                    _lastWasCr = false;
                    _state = _State::data;
                } else if (byte >= WILL && byte <= DONT) {
                    _command = byte;
                    _state = _State::option;
                } else if (byte == SB) {
                    // Each subnegotiation starts empty; its first stored byte is the option it
                    // concerns.
                    _sb.clear();
                    _state = _State::sb;
                } else {
                    _state = _State::data;  // NOP, GA, DM and the other bare commands
                }
                break;
            case _State::option:
                negotiate(_command, byte, out.answers);
                _state = _State::data;
                break;
            case _State::sb:
                // Bytes past kMaxSubnegotiation are still consumed until IAC SE but are not
                // stored, so the buffer stays bounded.
                if (byte == IAC)
                    _state = _State::sbIac;
                else if (_sb.size() < kMaxSubnegotiation)
                    _sb.push_back(c);
                break;
            case _State::sbIac:
                // Only IAC SE ends a subnegotiation. IAC followed by any other byte stores that
                // byte, which covers IAC IAC inside the block, and parsing goes back to sb.
                if (byte == SE) {
                    subnegotiation(out.answers);
                    _state = _State::data;
                } else {
                    if (_sb.size() < kMaxSubnegotiation) _sb.push_back(c);
                    _state = _State::sb;
                }
                break;
        }
    }
    return out;
}

// A reply is sent only when the option's state changes. A repeated WILL or DO, or a WONT or DONT
// for an option that is already off, gets no answer, so the two sides cannot loop.
void TelnetProtocol::negotiate(std::uint8_t verb, std::uint8_t option, std::string& answers) {
    switch (verb) {
        case WILL:
            if (remoteEnabled(option)) return;
            // The server may turn on only ECHO and SGA; any other WILL is refused with DONT.
            if (option == ECHO || option == SGA) {
                _remote.insert(option);
                answers += command(DO, option);
            } else {
                answers += command(DONT, option);
            }
            return;
        case WONT:
            if (_remote.erase(option)) answers += command(DONT, option);
            return;
        case DO:
            if (localEnabled(option)) return;
            // The client agrees to perform SGA, TTYPE and NAWS. If the DO answers the greeting's
            // offer, the offer is cleared and no WILL is repeated; otherwise WILL is sent. DO NAWS
            // is followed at once by the current size.
            if (option == SGA || option == TTYPE || option == NAWS) {
                _local.insert(option);
                if (!_offered.erase(option)) answers += command(WILL, option);
                if (option == NAWS) answers += windowSize();
            } else {
                answers += command(WONT, option);
            }
            return;
        case DONT:
            // A DONT to an offer still pending declines it; the option was never turned on, so no
            // reply is needed.
            if (_offered.erase(option)) return;
            if (_local.erase(option)) answers += command(WONT, option);
            return;
        default:
            return;
    }
}

void TelnetProtocol::subnegotiation(std::string& answers) const {
    // Answers only IAC SB TTYPE SEND. The block must hold at least the option and the SEND byte,
    // and TTYPE must be agreed; anything else is ignored without a reply.
    if (_sb.size() < 2 || std::uint8_t(_sb[0]) != TTYPE || std::uint8_t(_sb[1]) != TTYPE_SEND) return;
    if (!localEnabled(TTYPE)) return;
    // The reply is IAC SB TTYPE IS, then the escaped kTerminalType, then IAC SE.
    answers += {char(IAC), char(SB), char(TTYPE), char(TTYPE_IS)};
    answers += escape(kTerminalType);
    answers += {char(IAC), char(SE)};
}

}  // namespace halvo
