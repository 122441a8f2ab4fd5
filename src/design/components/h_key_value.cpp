#include "design/components/h_key_value.h"

#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace halvo {

HKeyValue::HKeyValue(const QString& label, const QString& value, bool mono, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    _label = new HText(label, TextStyles::bodySmall, &HalvoColors::textMuted, this);
    _label->setFlow(HText::Flow::wrap);
    _label->setFixedWidth(kLabelWidth);
    _value = new QLabel(value, this);
    _value->setObjectName(QStringLiteral("value"));
    _value->setFont((mono ? TextStyles::monoSmall : TextStyles::bodySmall).font());
    _value->setWordWrap(true);
    _value->setTextFormat(Qt::PlainText);
    _value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _value->setAccessibleName(label);
    row->addWidget(_label, 0, Qt::AlignTop);
    row->addWidget(_value, 1, Qt::AlignTop);
    _applyColors();
}

void HKeyValue::setValue(const QString& value) {
    _value->setText(value);
}

QString HKeyValue::value() const {
    return _value->text();
}

bool HKeyValue::event(QEvent* event) {
    // The value is a QLabel, coloured through its palette: follow the theme when shown
    // and whenever the application's palette changes.
    if (event->type() == QEvent::Show || event->type() == QEvent::ApplicationPaletteChange ||
        event->type() == QEvent::ParentChange)
        _applyColors();
    return QWidget::event(event);
}

void HKeyValue::_applyColors() {
    const HalvoColors& c = HalvoTheme::colors(this);
    QPalette p = _value->palette();
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Highlight, withAlpha(c.accent, 0.28));
    p.setColor(QPalette::HighlightedText, c.text);
    _value->setPalette(p);
}

}  // namespace halvo
