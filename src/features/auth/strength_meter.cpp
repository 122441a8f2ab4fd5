/*
 * Shows a password assessment as a thin rounded bar, a coloured label and a hint. strengthLook
 * maps each strength level to a label, a target fill fraction and a colour role. setAssessment
 * applies that look and animates the bar from the width now drawn to the new fill. Bar paints from
 * two fields the meter sets.
 */
#include "features/auth/strength_meter.h"

#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include "design/components/h_text.h"

namespace halvo {

StrengthLook strengthLook(PasswordStrength strength) {
    switch (strength) {
        case PasswordStrength::tooShort:
            return {QStringLiteral("Too short"), 0.15, &HalvoColors::danger};
        case PasswordStrength::weak:
            return {QStringLiteral("Weak"), 0.35, &HalvoColors::warning};
        case PasswordStrength::fair:
            return {QStringLiteral("Fair"), 0.7, &HalvoColors::warning};
        case PasswordStrength::strong:
            return {QStringLiteral("Strong"), 1.0, &HalvoColors::success};
    }
    // Reached only for a value outside the four listed cases; it gives an empty label and no fill.
    return {QString(), 0, &HalvoColors::danger};
}

class StrengthMeter::Bar : public QWidget {
  public:
    explicit Bar(QWidget* parent) : QWidget(parent) { setFixedHeight(4); }
    double fill = 0;
    QColor HalvoColors::*color = &HalvoColors::danger;

  protected:
    void paintEvent(QPaintEvent*) override {
        const HalvoColors& c = HalvoTheme::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath track;
        track.addRoundedRect(QRectF(rect()), 2, 2);
        p.fillPath(track, c.surfaceSunken);
        QPainterPath done;
        // fill is a fraction of the width: at 200 pixels wide, fair's 0.7 paints 140 pixels over
        // the sunken track.
        done.addRoundedRect(QRectF(0, 0, width() * fill, height()), 2, 2);
        p.fillPath(done, c.*color);
    }
};

StrengthMeter::StrengthMeter(QWidget* parent) : QWidget(parent), _grow(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("strengthMeter"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    _bar = new Bar(this);
    row->addWidget(_bar, 1, Qt::AlignVCenter);
    _label = new HText(QString(), TextStyles::caption.withWeight(500), &HalvoColors::danger, this);
    _label->setObjectName(QStringLiteral("strengthLabel"));
    row->addWidget(_label);
    layout->addLayout(row);
    _hint = new HText(QString(), TextStyles::caption, &HalvoColors::textMuted, this);
    _hint->setObjectName(QStringLiteral("strengthHint"));
    _hint->setFlow(HText::Flow::wrap);
    layout->addWidget(_hint);
    _grow->setEasingCurve(QEasingCurve::InOutCubic);
    // Each step records _shown as well as the bar's fill, so an animation interrupted midway
    // restarts from the width actually on screen.
    connect(_grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _shown = v.toDouble();
        _bar->fill = _shown;
        _bar->update();
    });
}

void StrengthMeter::setAssessment(const PasswordAssessment& assessment) {
    const StrengthLook look = strengthLook(assessment.strength);
    _label->setText(look.label);
    _label->setColorRole(look.color);
    _hint->setText(assessment.hint);
    _bar->color = look.color;
    setAccessibleName(QStringLiteral("Password strength: %1. %2").arg(look.label, assessment.hint));
    // Label, hint, colour and accessible name update on every call, since the hint may differ
    // between assessments of one level. The bar moves only when the level changes. _strength
    // starts empty, so the first assessment always sets a fill.
    if (_strength == assessment.strength) return;
    _strength = assessment.strength;
    _fill = look.fill;
    _grow->stop();
    const auto duration = Motion::of(this, Motion::screenSwitch);
    // With a zero duration the bar jumps straight to the new fill instead of starting an
    // animation.
    if (duration.count() == 0) {
        _shown = _fill;
        _bar->fill = _fill;
        _bar->update();
        return;
    }
    _grow->setStartValue(_shown);
    _grow->setEndValue(_fill);
    _grow->setDuration(int(duration.count()));
    _grow->start();
}

QString StrengthMeter::label() const {
    return _label->text();
}

QString StrengthMeter::hint() const {
    return _hint->text();
}

}  // namespace halvo
