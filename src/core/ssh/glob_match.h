#pragma once
// The matching shared by ssh_config and known_hosts patterns.
#include <string>
#include <string_view>

namespace halvo {

// ASCII case folding: host names and keywords, never locale-dependent.
char asciiLower(char c);
std::string asciiLowered(std::string_view s);

// Whole-text glob match with "*" and "?"; the usual single-backtrack algorithm, linear in
// practice and never exponential.
bool globMatch(std::string_view pattern, std::string_view text, bool foldCase);

}  // namespace halvo
