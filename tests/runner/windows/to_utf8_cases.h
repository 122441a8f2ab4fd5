#pragma once
// Conversion cases shared by the Linux tests and the checks under wine, where the same
// table runs against WideCharToMultiByte.
#include <string>

namespace halvo::runner::cases {

struct Utf8Case {
    const char* name;
    std::u16string input;
    std::string expected;
};

inline std::u16string repeated(char16_t unit, std::size_t count) {
    return std::u16string(count, unit);
}

inline const Utf8Case kToUtf8Cases[] = {
    {"empty", u"", ""},
    {"ascii", u"--a", "--a"},
    {"two and three byte forms", u"b c \u00e9\u4e2d", "b c \xc3\xa9\xe4\xb8\xad"},
    {"surrogate pair", u"\U0001F600x", "\xf0\x9f\x98\x80x"},
    {"lone high surrogate at the end", u"ab\xD83D", ""},
    {"lone high surrogate before text", std::u16string(u"a") + char16_t(0xD83D) + u"b", ""},
    {"lone low surrogate", std::u16string(u"a") + char16_t(0xDE00), ""},
    {"swapped pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, ""},
    {"exactly at the limit", repeated(u'x', 32767), std::string(32767, 'x')},
    {"past the limit is cut", repeated(u'x', 40000), std::string(32767, 'x')},
    // The cut at the limit would split the pair; the whole pair goes instead.
    {"pair across the limit", repeated(u'x', 32766) + u"\U0001F600", std::string(32766, 'x')},
    {"pair ending at the limit", repeated(u'x', 32765) + u"\U0001F600" + u"y",
     std::string(32765, 'x') + "\xf0\x9f\x98\x80"},
    {"bad unit past the limit is never read", repeated(u'x', 32767) + char16_t(0xDE00),
     std::string(32767, 'x')},
};

}  // namespace halvo::runner::cases
