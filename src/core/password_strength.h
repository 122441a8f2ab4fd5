#pragma once
// Rates a master or backup password while it is typed. Long passphrases of several words
// rate above short passwords with symbols. The rule refuses nothing; forms decide.
#include <QString>

namespace halvo {

enum class PasswordStrength { tooShort, weak, fair, strong };

struct PasswordAssessment {
    PasswordStrength strength;
    QString hint;
};

// Lengths count UTF-16 code units of the text as typed.
PasswordAssessment assessPassword(const QString& text);

}  // namespace halvo
