#include "design/components/h_key_value.h"

#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QEvent>
#include <QFontMetrics>

#include <QHBoxLayout>
#include <QTextEdit>
#include <cmath>

namespace halvo {

namespace {

// Selectable text that wraps anywhere (fingerprints and keys have no spaces) and is
// as high as its lines; the toolkit's own selection menu comes with it.
class SelectableText : public QTextEdit {
  public:
    SelectableText(const QString& text, const QFont& font, QWidget* parent) : QTextEdit(parent) {
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFont(font);
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        setPlainText(text);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        connect(document(), &QTextDocument::contentsChanged, this, [this] { updateGeometry(); });
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        QTextDocument* doc = document()->clone();
        doc->setTextWidth(width);
        const int h = int(std::ceil(doc->size().height()));
        delete doc;
        return h;
    }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    QSize minimumSizeHint() const override { return {24, QFontMetrics(font()).height()}; }

    // Takes the theme's ink, read where the text is drawn: a window can be given other colours
    // at any time. A style sheet of its own, because the application's style sheet puts a
    // widget's earlier palette back when it polishes anew after a theme change.
    void follow() {
        const HalvoColors& c = HalvoTheme::colors(this);
        if (c.text == _ink && _inked) return;
        _ink = c.text;
        _inked = true;
        auto css = [](const QColor& color) {
            return QStringLiteral("rgba(%1, %2, %3, %4)")
                .arg(color.red())
                .arg(color.green())
                .arg(color.blue())
                .arg(color.alpha());
        };
        setStyleSheet(QStringLiteral("QTextEdit { color: %1; background: transparent; "
                                     "selection-background-color: %2; selection-color: %1; }")
                          .arg(css(c.text), css(withAlpha(c.accent, 0.28))));
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        if (height() != heightForWidth(width())) updateGeometry();
    }
    void paintEvent(QPaintEvent* event) override {
        follow();
        QTextEdit::paintEvent(event);
    }

  private:
    QColor _ink;
    bool _inked = false;
};

}  // namespace

HKeyValue::HKeyValue(const QString& label, const QString& value, bool mono, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    _label = new HText(label, TextStyles::bodySmall, &HalvoColors::textMuted, this);
    _label->setFlow(HText::Flow::wrap);
    _label->setFixedWidth(kLabelWidth);
    _value = new SelectableText(value, (mono ? TextStyles::monoSmall : TextStyles::bodySmall).font(), this);
    _value->setObjectName(QStringLiteral("value"));
    _value->setAccessibleName(label);
    row->addWidget(_label, 0, Qt::AlignTop);
    row->addWidget(_value, 1, Qt::AlignTop);
    _applyColors();
}

void HKeyValue::setValue(const QString& value) {
    _value->setPlainText(value);
}

QString HKeyValue::value() const {
    return _value->toPlainText();
}

bool HKeyValue::event(QEvent* event) {
    // The value is a text editor, coloured through its palette: follow the theme when shown
    // and whenever the application's palette changes.
    if (event->type() == QEvent::Show || event->type() == QEvent::ApplicationPaletteChange ||
        event->type() == QEvent::ParentChange)
        _applyColors();
    return QWidget::event(event);
}

void HKeyValue::_applyColors() {
    static_cast<SelectableText*>(_value)->follow();
}

}  // namespace halvo
