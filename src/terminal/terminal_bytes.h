#pragma once
// Small readers of raw terminal output that the scanner and the lane share: they
// look at bytes only, never at the model.
#include <string_view>
#include <vector>

namespace halvo {

inline bool isPrintableAscii(char c) {
    return static_cast<unsigned char>(c) - 0x20u < 0x5Fu;
}

// Where the printable ASCII from `p` ends: the first other byte, or `end`.
const char* printableEnd(const char* p, const char* end);

// Shorter stretches of plain text cost more to hand over to the lane than they save.
inline constexpr int kMinLaneRun = 16;

// Whether enough of what follows is text, CR and LF (across SGR sequences) to be worth
// the lane's probe and the catching up after it.
bool laneWorthIt(const char* q, const char* end);

// Where the unfinished end of a run of text [from, to) begins, as libvterm's UTF-8 decoder
// reads it (up to six bytes a character, FE and FF skipped): the last point at which it
// waited on nothing; null when it waits on nothing at `to`. The byte before the high
// bytes that end the run leaves nothing unfinished.
const char* unfinishedUtf8(const char* from, const char* to);

// The character whose UTF-8 ends the text [from, to), or 0 where a control, an unfinished
// or malformed character or nothing does.
char32_t lastCharacter(const char* from, const char* to);

// The numbers of a CSI's parameters separated by ';' (-1 for an empty one; a
// parameter with ':' sub-parameters counts by its first value; capped at 100000).
std::vector<int> csiNumbers(std::string_view params);

}  // namespace halvo
