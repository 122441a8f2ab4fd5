/*
 * Rates a password with fixed rules of length, word count, character classes and distinct code
 * units, and returns a strength with a hint. Rules are tried from strongest down, so the first one
 * met decides.
 */
#include "core/password_strength.h"

#include <QRegularExpression>
#include <QSet>

namespace halvo {

PasswordAssessment assessPassword(const QString& text) {
    const qsizetype length = text.size();
    // Under 10 code units nothing else is looked at: "abc" gives tooShort at once.
    if (length < 10) return {PasswordStrength::tooShort, QStringLiteral("Use at least 10 characters.")};

    // Splits on runs of any Unicode white space, so a non-breaking space also separates words.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    // Only pieces of at least 3 code units count as words: "a be cat dogs" counts 2.
    int words = 0;
    for (const QString& w : text.trimmed().split(whiteSpace, Qt::SkipEmptyParts))
        if (w.size() >= 3) ++words;

    bool lower = false, upper = false, digit = false, other = false;
    QSet<char16_t> distinct;
    // Only ASCII letters and digits get classes of their own. Spaces, punctuation and accented or
    // non-Latin letters all count as "other".
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 'a' && u <= 'z')
            lower = true;
        else if (u >= 'A' && u <= 'Z')
            upper = true;
        else if (u >= '0' && u <= '9')
            digit = true;
        else
            other = true;
        distinct.insert(u);
    }
    const int classes = int(lower) + int(upper) + int(digit) + int(other);
    const qsizetype unique = distinct.size();

    // The passphrase rule comes first: "correct horse battery staple" has 28 units and 4 words, so
    // it rates strong even though it has one class.
    if (words >= 4 && length >= 20)
        return {PasswordStrength::strong, QStringLiteral("A long passphrase is a good choice.")};
    if (length >= 16 && classes >= 3 && unique >= 10)
        return {PasswordStrength::strong, QStringLiteral("This password is a good length and varied.")};
    // "Abcdef12!x" has 10 units and 4 classes, so it meets no rule up to here. Its 10 distinct
    // units make it weak with the first hint, while "aaaaaaaaaa" gets the last one.
    if (length >= 14 || (length >= 12 && classes >= 3))
        return {PasswordStrength::fair, QStringLiteral("Add a few more words to make this harder to guess.")};
    if (unique >= 5)
        return {PasswordStrength::weak,
                QStringLiteral("Four unrelated words beats a short password with symbols.")};
    return {PasswordStrength::weak,
            QStringLiteral("Use more different characters, or several unrelated words.")};
}

}  // namespace halvo
