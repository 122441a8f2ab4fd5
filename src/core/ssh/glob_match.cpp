/*
 * Case folding of ASCII only, and a glob match that remembers just the last "*" and, on a
 * mismatch, lets it absorb one more character of text.
 */
#include "core/ssh/glob_match.h"

#include <algorithm>

namespace halvo {

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string asciiLowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

bool globMatch(std::string_view pattern, std::string_view text, bool foldCase) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    auto same = [&](char a, char b) { return foldCase ? asciiLower(a) == asciiLower(b) : a == b; };
    while (t < text.size()) {
        // "?" takes any one character, and any other pattern character except "*" must equal the
        // text character.
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], text[t])))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // Backtracking: "*.com" against "ab.com" retries the text after "*" from "b", then
            // ".". This is only ever needed for the last star.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace halvo
