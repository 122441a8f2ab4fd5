#include "core/password_strength.h"

#include <gtest/gtest.h>

using namespace halvo;

TEST(PasswordStrength, RulesInOrder) {
    const QString good = QStringLiteral("A long passphrase is a good choice.");
    const QString varied = QStringLiteral("This password is a good length and varied.");
    const QString more = QStringLiteral("Add a few more words to make this harder to guess.");
    const QString four = QStringLiteral("Four unrelated words beats a short password with symbols.");
    const QString different = QStringLiteral("Use more different characters, or several unrelated words.");
    const QString shortHint = QStringLiteral("Use at least 10 characters.");
    struct Row {
        QString text;
        PasswordStrength strength;
        QString hint;
    };
    const Row rows[] = {
        {QStringLiteral("Ab1!Ab1!x"), PasswordStrength::tooShort, shortHint},
        {QString(), PasswordStrength::tooShort, shortHint},
        {QStringLiteral("apple banana cherry grape"), PasswordStrength::strong, good},
        // One two-letter word: only three words count, so the later rules decide (25 units -> fair).
        {QStringLiteral("apple banana cherry go xx"), PasswordStrength::fair, more},
        {QStringLiteral("abcdefgABCD12345"), PasswordStrength::strong, varied},
        // 16 units, three classes, 8 distinct: fair through the length rule.
        {QStringLiteral("aaaabbbbCCCD1234"), PasswordStrength::fair, more},
        {QStringLiteral("abcdEFGH1234"), PasswordStrength::fair, more},
        {QStringLiteral("abcdefghEFGH"), PasswordStrength::weak, four},
        {QStringLiteral("aaaaaaaaaaaa"), PasswordStrength::weak, different},
        {QStringLiteral("abcdeabcdeab"), PasswordStrength::weak, four},
        // Blanks count to the length and as "other", but never as words.
        {QStringLiteral("  abcdEFGH  "), PasswordStrength::fair, more},
        {QStringLiteral("  abcdefgh  "), PasswordStrength::weak, four},
        {QStringLiteral("   word word word word   "), PasswordStrength::strong, good},
    };
    for (const auto& r : rows) {
        auto a = assessPassword(r.text);
        EXPECT_EQ(a.strength, r.strength) << r.text.toStdString();
        EXPECT_EQ(a.hint, r.hint) << r.text.toStdString();
    }
}

TEST(PasswordStrength, LengthCountsUtf16Units) {
    // Five astral characters are ten UTF-16 units (six distinct ones: the high surrogates match).
    const QString astral = QString::fromUtf8(
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83"
        "\xF0\x9F\x98\x84");
    ASSERT_EQ(astral.size(), 10);
    EXPECT_EQ(assessPassword(astral).strength, PasswordStrength::weak);
    EXPECT_EQ(assessPassword(astral.left(8)).strength, PasswordStrength::tooShort);
}
