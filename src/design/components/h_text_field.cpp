/*
 * Draws a labelled input: the label, an outlined box with an optional leading icon, and caption
 * lines below it. A QLineEdit is always present as a child editor; a QPlainTextEdit is added when
 * more than one line is allowed. Only one editor is visible at a time, and the multi-line one is
 * hidden while isObscured() holds. rebuildEditors copies the value across and sets the echo mode,
 * input hints and focus proxy, then restyles and lays out. _settingText marks programmatic copies,
 * so the multi-line editor emits changed only for typing. Secrets get a reveal button, and hidden
 * multi-line secrets get a note giving the stored length. HSearchField adds a search icon and a
 * clear button.
 */
#include "design/components/h_text_field.h"

#include "design/components/field_icon_button.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QTextBlock>
#include <QTimer>

namespace halvo {

namespace {
constexpr int kFieldGap = 4;
constexpr int kInset = 14;  // outline plus padding: 2 + 12 focused, 1 + 13 otherwise
constexpr int kIconGap = 8;

// Hidden characters show as "•"; the line edit's own text cursor is hidden (see
// AccentCaret).
class EditorStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_TextCursorWidth) return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// Qt paints the text cursor in the text colour; the field wants it in the accent.
// The editors hide their own and this one blinks on top.
class AccentCaret {
  public:
    explicit AccentCaret(QWidget* editor) : _editor(editor) {
        // The caret toggles twice per flash period, so the interval is half of it. The max keeps
        // the interval positive when the flash time is zero.
        _blink.setInterval(std::max(1, QApplication::cursorFlashTime() / 2));
        QObject::connect(&_blink, &QTimer::timeout, editor, [this] {
            _on = !_on;
            _editor->update();
        });
    }
    // Shows the caret at once and restarts the blink (after a move or an edit).
    void wake() {
        _on = true;
        // A zero flash time means no blinking: the caret stays on.
        if (_editor->hasFocus() && QApplication::cursorFlashTime() > 0)
            _blink.start();
        else
            _blink.stop();
        _editor->update();
    }
    void sleep() {
        _blink.stop();
        _on = false;
        _editor->update();
    }
    void paint(QWidget* surface, const QRect& cursor, int lineHeight) {
        if (!_on || !_editor->hasFocus()) return;
        QPainter p(surface);
        // The caret is 2 pixels wide, centred on the cursor rect's x, and never taller than a
        // line.
        const int h = std::min(lineHeight, cursor.height());
        const int top = cursor.center().y() - h / 2;
        p.fillRect(QRect(cursor.center().x() - 1, top, 2, h), HalvoTheme::colors(_editor).accent);
    }

  private:
    QWidget* _editor;
    QTimer _blink;
    bool _on = false;
};

class FieldLineEdit : public QLineEdit {
  public:
    explicit FieldLineEdit(QWidget* parent) : QLineEdit(parent), _caret(this) {
        connect(this, &QLineEdit::cursorPositionChanged, this, [this] { _caret.wake(); });
        connect(this, &QLineEdit::textChanged, this, [this] { _caret.wake(); });
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QLineEdit::paintEvent(event);
        // Drawn after the base paint so it sits over the text; read-only editors show no caret.
        if (!isReadOnly()) _caret.paint(this, cursorRect(), fontMetrics().height());
    }
    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        _caret.wake();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        _caret.sleep();
    }

  private:
    AccentCaret _caret;
};

class FieldTextEdit : public QPlainTextEdit {
  public:
    explicit FieldTextEdit(QWidget* parent) : QPlainTextEdit(parent), _caret(this) {
        // The plain text edit hides its own cursor here; the line edit hides it through
        // EditorStyle.
        setCursorWidth(0);
        connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { _caret.wake(); });
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPlainTextEdit::paintEvent(event);
        QRect cursor = cursorRect();
        cursor.setWidth(2);
        // Painted on the viewport, the surface on which QPlainTextEdit draws its text and in whose
        // coordinates cursorRect is given.
        if (!isReadOnly()) _caret.paint(viewport(), cursor, fontMetrics().height());
    }
    void focusInEvent(QFocusEvent* event) override {
        QPlainTextEdit::focusInEvent(event);
        _caret.wake();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QPlainTextEdit::focusOutEvent(event);
        _caret.sleep();
    }

  private:
    AccentCaret _caret;
};

int captionHeight(const QString& text, int width) {
    // Empty text or no width takes no room.
    if (text.isEmpty() || width <= 0) return 0;
    const QFontMetrics fm(TextStyles::caption.font());
    // The line count is the wrapped bounding height over the font's line spacing, then measured in
    // caption line heights. For example, a height of 48 with a spacing of 16 gives three lines.
    const int lines =
        std::max(1, fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text).height() /
                        std::max(1, fm.lineSpacing()));
    return lines * TextStyles::caption.lineHeight;
}
}  // namespace

HTextField::HTextField(const QString& label, QWidget* parent)
    : QWidget(parent), _label(label), _line(new FieldLineEdit(this)), _outline(this), _fill(this) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _line->setFrame(false);
    // Owned by the line edit: under the application's style sheet its style() is the sheet's
    // wrapper, not this one.
    auto* style = new EditorStyle;
    style->setParent(_line);
    _line->setStyle(style);
    // The field paints the box. Under the application's style sheet a disabled line edit
    // fills its panel in the base colour over it, whatever its palette says.
    _line->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // The filter watches focus entering and leaving the editor, for the focused outline.
    _line->installEventFilter(this);
    connect(_line, &QLineEdit::textEdited, this, [this](const QString& t) {
        // One line shows a pasted line break as a space; it stores what it shows.
        if (!t.contains(QLatin1Char('\n')) && !t.contains(QLatin1Char('\r'))) {
            Q_EMIT changed(t);
            return;
        }
        QString flat = t;
        flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // The caret moves back by the characters dropped. Pasting "a\r\nb" with the caret at 4
        // leaves "a b" and puts the caret at 3.
        const int cursor = std::max(0, int(_line->cursorPosition() - (t.size() - flat.size())));
        _line->setText(flat);
        _line->setCursorPosition(cursor);
        Q_EMIT changed(flat);
    });
    // textChanged also fires on setText, unlike textEdited, so programmatic values still update
    // geometry.
    connect(_line, &QLineEdit::textChanged, this, [this] { editorTextChanged(); });
    connect(_line, &QLineEdit::returnPressed, this, [this] { Q_EMIT submitted(text()); });
    setFocusPolicy(Qt::StrongFocus);
    _line->setAccessibleName(label);
    // Selecting text puts it in the primary selection, where any program may read it.
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Selection) dropSecretSelection();
    });
    rebuildEditors();
}

// A selection made in a revealed secret is taken back at once, before the event loop can
// answer another program's request for it. Copying with the keys still works.
void HTextField::dropSecretSelection() {
    if (!_secret) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Nothing is taken back unless this program holds the selection.
    if (!clipboard->ownsSelection()) return;
    QString selected = multiLineShown() ? _multi->textCursor().selectedText() : _line->selectedText();
    // QTextCursor gives line breaks as paragraph separators; they become newlines so the
    // comparison with the clipboard text works.
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    // The selection is cleared only while it still holds this field's selected text, so a
    // selection made elsewhere since then is left alone.
    if (selected.isEmpty() || clipboard->text(QClipboard::Selection) != selected) return;
    clipboard->clear(QClipboard::Selection);
}

QString HTextField::text() const {
    return multiLineShown() ? _multi->toPlainText() : _line->text();
}

void HTextField::setText(const QString& text) {
    // Both editors get the value so either can be shown. _settingText stops the multi-line
    // editor's textChanged handler from emitting changed for it.
    _settingText = true;
    _line->setText(text);
    if (_multi) _multi->setPlainText(text);
    _settingText = false;
    editorTextChanged();
}

void HTextField::setLabel(const QString& label) {
    _label = label;
    _line->setAccessibleName(label);
    if (_multi) _multi->setAccessibleName(label);
    updateGeometry();
    layoutChildren();
}

void HTextField::setHint(const QString& hint) {
    _hint = hint;
    restyle();
}

void HTextField::setSupportingText(const QString& text) {
    _supporting = text;
    updateGeometry();
    update();
}

void HTextField::setError(const QString& error) {
    _error = error;
    updateGeometry();
    update();
}

void HTextField::setSecret(bool secret) {
    _secret = secret;
    // Turning secret off also ends the reveal, so a later setSecret(true) starts hidden.
    if (!_secret) _revealed = false;
    if (_secret && !_reveal) {
        _reveal = new FieldIconButton(Icons::visibility, tr("Show"), this);
        _reveal->setObjectName(QStringLiteral("reveal"));
        _reveal->setAccessibleCheckable(true);
        _reveal->setOnTap([this] { toggleReveal(); });
    }
    // Once created, the reveal button is only hidden, never deleted.
    if (_reveal) _reveal->setVisible(_secret);
    rebuildEditors();
}

void HTextField::setMaxLines(int lines) {
    // At least one line; a value of one means single-line only.
    _maxLines = std::max(1, lines);
    rebuildEditors();
}

void HTextField::setMinLines(int lines) {
    _minLines = std::max(1, lines);
    rebuildEditors();
}

void HTextField::setMono(bool mono) {
    _mono = mono;
    rebuildEditors();
}

void HTextField::setKeyboardType(HKeyboardType type) {
    _keyboardType = type;
    rebuildEditors();
}

void HTextField::setLeadingIcon(Icon icon) {
    _leadingIcon = icon;
    layoutChildren();
    update();
}

void HTextField::setTrailing(QWidget* trailing) {
    // The previous trailing widget is deleted later, unless the same widget is passed again.
    if (_trailing && _trailing != trailing) _trailing->deleteLater();
    _trailing = trailing;
    if (trailing) {
        trailing->setParent(this);
        // Keep a view its owner hid on purpose hidden.
        if (!trailing->testAttribute(Qt::WA_WState_ExplicitShowHide) || !trailing->isHidden())
            trailing->show();
    }
    layoutChildren();
}

void HTextField::setValidator(const QValidator* validator) {
    _line->setValidator(validator);
}

QWidget* HTextField::editor() const {
    return multiLineShown() ? static_cast<QWidget*>(_multi) : _line;
}

bool HTextField::multiLineShown() const {
    // A hidden secret uses the line edit in password mode even when several lines are allowed.
    return _multi && !isObscured();
}

QString HTextField::storedNote() const {
    // The note appears only for hidden multi-line secrets. They show as one masked line, so the
    // note reports the length, for example "12 characters stored. Use Show to read or edit it."
    if (!(_secret && _maxLines > 1 && isObscured())) return {};
    const QString value = text();
    if (value.isEmpty()) return tr("Nothing stored yet.");
    return QString::number(value.size()) + tr(" characters stored. Use Show to read or edit it.");
}

void HTextField::toggleReveal() {
    // Hiding the focused editor would pass the focus on; it goes to the one shown instead.
    const bool editorHadFocus = editor()->hasFocus();
    // The caret is read from the editor shown now, before _revealed flips which one that is.
    const int caret = multiLineShown() ? _multi->textCursor().position() : _line->cursorPosition();
    const QString value = text();
    _revealed = !_revealed;
    _settingText = true;
    if (_multi) {
        // The two editors hold the same value; move it and the caret across.
        if (multiLineShown()) {
            _multi->setPlainText(value);
            QTextCursor cursor = _multi->textCursor();
            // The caret is clamped to the value's length before the text cursor is placed.
            cursor.setPosition(std::min(caret, int(value.size())));
            _multi->setTextCursor(cursor);
        } else {
            _line->setText(value);
            _line->setCursorPosition(caret);
        }
    }
    _settingText = false;
    rebuildEditors();
    // Focus is restored after rebuildEditors has swapped the visible editor and the focus proxy.
    if (editorHadFocus) editor()->setFocus();
}

void HTextField::rebuildEditors() {
    const bool wantMulti = _maxLines > 1;
    // The multi-line editor is created on first need and starts with the line edit's text.
    if (wantMulti && !_multi) {
        _multi = new FieldTextEdit(this);
        _multi->setFrameShape(QFrame::NoFrame);
        _multi->setTabChangesFocus(true);
        _multi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        _multi->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _multi->document()->setDocumentMargin(0);
        _multi->installEventFilter(this);
        _multi->setPlainText(_line->text());
        _multi->setAccessibleName(_label);
        connect(_multi, &QPlainTextEdit::textChanged, this, [this] {
            // Emits only for edits while the multi-line editor is shown; copies made under
            // _settingText are silent.
            if (!_settingText && multiLineShown()) Q_EMIT changed(_multi->toPlainText());
            editorTextChanged();
        });
    } else if (!wantMulti && _multi) {
        // The value moves into the line edit before the multi-line editor is deleted.
        _line->setText(_multi->toPlainText());
        delete _multi;
        _multi = nullptr;
    }
    // While the secret is hidden, the line edit carries the multi-line value so the password view
    // shows it.
    if (_multi && !multiLineShown()) {
        _settingText = true;
        _line->setText(_multi->toPlainText());
        _settingText = false;
    }

    _line->setEchoMode(isObscured() ? QLineEdit::Password : QLineEdit::Normal);
    _line->setVisible(!multiLineShown());
    if (_multi) _multi->setVisible(multiLineShown());

    // Corrections and suggestions only for plain text.
    const bool plain =
        !_mono && !_secret && _keyboardType != HKeyboardType::email && _keyboardType != HKeyboardType::url;
    // For example, email gets NoPredictiveText, NoAutoUppercase and EmailCharactersOnly, while a
    // number type stays plain and gets only DigitsOnly.
    Qt::InputMethodHints hints = plain ? Qt::ImhNone : Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    if (_keyboardType == HKeyboardType::email) hints |= Qt::ImhEmailCharactersOnly;
    if (_keyboardType == HKeyboardType::url) hints |= Qt::ImhUrlCharactersOnly;
    if (_keyboardType == HKeyboardType::number) hints |= Qt::ImhDigitsOnly;
    if (_keyboardType == HKeyboardType::phone) hints |= Qt::ImhDialableCharactersOnly;
    if (isObscured()) hints |= Qt::ImhHiddenText | Qt::ImhSensitiveData;
    _line->setInputMethodHints(hints);
    if (_multi) _multi->setInputMethodHints(hints);

    if (_reveal) {
        _reveal->setIcon(_revealed ? Icons::visibilityOff : Icons::visibility);
        _reveal->setTooltip(_revealed ? tr("Hide") : tr("Show"));
        _reveal->setSemanticLabel(_revealed ? tr("Hide the value") : tr("Show the value"));
        _reveal->setAccessibleChecked(_revealed);
    }
    // Focus given to the field goes to whichever editor is visible.
    setFocusProxy(editor());
    restyle();
    updateGeometry();
    layoutChildren();
    update();
}

void HTextField::restyle() {
    const HalvoColors& c = HalvoTheme::colors(this);
    const TextStyle style = _mono ? TextStyles::mono : TextStyles::body;
    const QFont font = style.font();
    QPalette p = palette();
    // Transparent base and window colours let the box that paintEvent draws show through the
    // editors.
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Window, Qt::transparent);
    p.setColor(QPalette::Active, QPalette::Text, c.text);
    p.setColor(QPalette::Inactive, QPalette::Text, c.text);
    p.setColor(QPalette::Disabled, QPalette::Text, c.textDisabled);
    p.setColor(QPalette::PlaceholderText, c.textMuted);
    // The selection is the accent at 0.28 alpha, with the text keeping its normal colour.
    p.setColor(QPalette::Highlight, withAlpha(c.accent, 0.28));
    p.setColor(QPalette::HighlightedText, c.text);
    for (QWidget* e : {static_cast<QWidget*>(_line), static_cast<QWidget*>(_multi)}) {
        if (!e) continue;
        e->setPalette(p);
        e->setFont(font);
        e->setAutoFillBackground(false);
    }
    if (_multi) {
        _multi->viewport()->setAutoFillBackground(false);
        // The hint is drawn on the viewport with the viewport's font, which the application's
        // style sheet sets again from its own rules when it polishes the viewport: given
        // here, the hint is in the field's face like the text.
        _multi->viewport()->setFont(font);
        _multi->setPlaceholderText(_hint);
    }
    _line->setPlaceholderText(_hint);
}

int HTextField::lineHeight() const {
    return (_mono ? TextStyles::mono : TextStyles::body).lineHeight;
}

int HTextField::inputHeight() const {
    const int lh = lineHeight();
    // A single line takes the line height plus 12 above and below, and at least 40.
    if (!multiLineShown()) return std::max(40, lh + 24);
    // QPlainTextEdit's document reports its height in lines, not pixels.
    const int docLines = int(_multi->document()->size().height());
    // The lower bound is capped at the upper one, as std::clamp needs. With min 3, max 6, one line
    // of text and a line height of 24, this gives 3 × 24 + 24 = 96.
    const int lines = std::clamp(docLines, std::min(_minLines, _maxLines), _maxLines);
    return std::max(40, lines * lh + 24);
}

int HTextField::outlineWidth() const {
    // The outline is 2 pixels when enabled and focused or in error, and 1 otherwise, as kInset
    // assumes.
    return isEnabled() && (!_error.isEmpty() || _focused) ? 2 : 1;
}

QRect HTextField::boxRect() const {
    const int top = _label.isEmpty() ? 0 : TextStyles::bodySmall.lineHeight + kFieldGap;
    // The extra 4 is 2 pixels above and below the input, which layoutChildren leaves for the
    // outline.
    return {0, top, width(), inputHeight() + 4};
}

QString HTextField::supportingLine() const {
    return _error.isEmpty() ? _supporting : _error;
}

int HTextField::belowHeight(int width) const {
    int h = 0;
    const QString note = storedNote();
    if (!note.isEmpty()) h += kFieldGap + captionHeight(note, width);
    const QString line = supportingLine();
    if (!line.isEmpty()) {
        // An error sits to the right of a 14-pixel icon and a gap, and is at least 16 high so the
        // icon fits.
        const int textWidth = _error.isEmpty() ? width : width - 14 - kFieldGap;
        h += kFieldGap + std::max(_error.isEmpty() ? 0 : 16, captionHeight(line, textWidth));
    }
    return h;
}

int HTextField::heightForWidth(int width) const {
    const int top = _label.isEmpty() ? 0 : TextStyles::bodySmall.lineHeight + kFieldGap;
    return top + inputHeight() + 4 + belowHeight(width);
}

QSize HTextField::sizeHint() const {
    const int w = std::max(width(), 280);
    // The width hint is fixed at 280. The height is measured at the current width when that is
    // wider, so wrapped captions match what is painted.
    return {280, heightForWidth(w)};
}

QSize HTextField::minimumSizeHint() const {
    return {120, heightForWidth(std::max(width(), 120))};
}

void HTextField::layoutChildren() {
    const QRect box = boxRect();
    int left = box.left() + kInset;
    int right = box.right() + 1 - kInset;
    // Room for the 18-pixel leading icon and its gap.
    if (!_leadingIcon.isNull()) left += 18 + kIconGap;
    const int cy = box.center().y() + 1;
    auto placeRight = [&](QWidget* w) {
        // Hidden widgets take no room, such as the clear button while a search is empty.
        if (!w || w->isHidden()) return;
        const QSize s = w->sizeHint();
        right -= s.width();
        w->setGeometry(right, cy - s.height() / 2, s.width(), s.height());
    };
    // The trailing widget takes the outermost slot, and the reveal button sits to its left.
    placeRight(_trailing);
    if (_secret) placeRight(_reveal);
    const int h = inputHeight();
    QWidget* e = editor();
    if (e == _multi) {
        // The 12 pixels above and below the lines are the editor's own margins.
        e->setGeometry(left, box.top() + 2 + 12, std::max(0, right - left), h - 24);
    } else {
        e->setGeometry(left, box.top() + 2, std::max(0, right - left), h);
    }
}

void HTextField::editorTextChanged() {
    // A growing multi-line value, and the note under a hidden secret, change the height.
    if (_multi || _secret) {
        updateGeometry();
        layoutChildren();
    }
    update();
}

bool HTextField::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == _line || watched == _multi) &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // _focused follows the visible editor; outlineWidth and paintEvent read it for the
        // outline.
        _focused = editor()->hasFocus();
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void HTextField::paintEvent(QPaintEvent*) {
    const HalvoColors& c = HalvoTheme::colors(this);
    const bool enabled = isEnabled();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    if (!_label.isEmpty()) {
        p.setFont(TextStyles::bodySmall.withWeight(500).font());
        p.setPen(enabled ? c.textSecondary : c.textDisabled);
        p.drawText(QRect(0, 0, width(), TextStyles::bodySmall.lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(_label, Qt::ElideRight, width()));
    }

    const QRect box = boxRect();
    // An error outranks focus; disabled overrides both with a faint border.
    QColor outline = !_error.isEmpty() ? c.danger : _focused ? c.focus : c.borderStrong;
    if (!enabled) outline = withAlpha(c.borderStrong, 0.12);
    const int ow = outlineWidth();
    const QColor outlineNow = _outline.follow(outline);
    const QColor fillNow = _fill.follow(enabled ? c.surface : c.surfaceSunken);
    p.setPen(Qt::NoPen);
    p.setBrush(outlineNow);
    // The outline is a filled rounded rect with the fill drawn on top, inset by the outline width
    // and with its radius reduced by the same amount, so the ring is ow pixels wide all round.
    p.drawRoundedRect(QRectF(box), Radii::control, Radii::control);
    p.setBrush(fillNow);
    const double inner = Radii::control - ow;
    p.drawRoundedRect(QRectF(box).adjusted(ow, ow, -ow, -ow), inner, inner);

    if (!_leadingIcon.isNull())
        Icons::paint(p, QRectF(box.left() + kInset, box.center().y() + 1 - 9, 18, 18), _leadingIcon, 18,
                     c.textMuted);

    // Captions start just below the box: the stored note first, then the error or else the
    // supporting text, in the order belowHeight measures them.
    int y = box.bottom() + 1;
    const QString note = storedNote();
    p.setFont(TextStyles::caption.font());
    if (!note.isEmpty()) {
        const int h = captionHeight(note, width());
        p.setPen(c.textMuted);
        p.drawText(QRect(0, y + kFieldGap, width(), h), Qt::TextWordWrap, note);
        y += kFieldGap + h;
    }
    if (!_error.isEmpty()) {
        const int textLeft = 14 + kFieldGap;
        const int h = std::max(16, captionHeight(_error, width() - textLeft));
        Icons::paint(p, QRectF(0, y + kFieldGap + 1, 14, 14), Icons::errorOutline, 14, c.danger);
        p.setFont(TextStyles::caption.font());
        p.setPen(c.danger);
        p.drawText(QRect(textLeft, y + kFieldGap, width() - textLeft, h), Qt::TextWordWrap, _error);
    } else if (!_supporting.isEmpty()) {
        const int h = captionHeight(_supporting, width());
        p.setPen(c.textMuted);
        p.drawText(QRect(0, y + kFieldGap, width(), h), Qt::TextWordWrap, _supporting);
    }
}

void HTextField::resizeEvent(QResizeEvent* event) {
    layoutChildren();
    QWidget::resizeEvent(event);
}

void HTextField::changeEvent(QEvent* event) {
    // The editors hold the theme's colours in their palettes: take them again when the theme
    // (the palette or the style) changes.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange) {
        restyle();
        update();
    }
    QWidget::changeEvent(event);
}

void HTextField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    restyle();
    layoutChildren();
    // _autofocused limits autofocus to the first show that finds the field enabled.
    if (_autofocus && !_autofocused && isEnabled()) {
        _autofocused = true;
        editor()->setFocus(Qt::OtherFocusReason);
    }
}

HSearchField::HSearchField(const QString& label, QWidget* parent)
    : HTextField(label, parent), _clear(new FieldIconButton(Icons::close, tr("Clear the search"))) {
    setLeadingIcon(Icons::search);
    _clear->setObjectName(QStringLiteral("clear"));
    setTrailing(_clear);
    // Hidden after setTrailing has shown it; the button appears only while there is text.
    _clear->setVisible(false);
    _clear->setOnTap([this] {
        setText(QString());
        // setText does not fire the line edit's textEdited, so the clear action emits changed
        // itself.
        Q_EMIT changed(QString());
    });
    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& t) {
        // Showing or hiding the button changes the room left for the editor.
        _clear->setVisible(!t.isEmpty());
        relayout();
    });
}

}  // namespace halvo
