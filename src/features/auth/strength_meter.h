#pragma once
// The master password's strength as a 4-pixel bar, a label and the rule's hint.
#include "core/password_strength.h"
#include "design/halvo_colors.h"

#include <QWidget>

class QVariantAnimation;

namespace halvo {

class HText;

struct StrengthLook {
    QString label;
    double fill;
    QColor HalvoColors::*color;
};

StrengthLook strengthLook(PasswordStrength strength);

class StrengthMeter : public QWidget {
    Q_OBJECT
  public:
    explicit StrengthMeter(QWidget* parent = nullptr);

    void setAssessment(const PasswordAssessment& assessment);
    double fill() const { return _fill; }
    QString label() const;
    QString hint() const;

  private:
    class Bar;
    Bar* _bar;
    HText* _label;
    HText* _hint;
    QVariantAnimation* _grow;
    double _fill = 0;
    double _shown = 0;
    std::optional<PasswordStrength> _strength;
};

}  // namespace halvo
