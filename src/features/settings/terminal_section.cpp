/*
 * Builds the terminal settings card: a live preview, font and size choosers, a colour scheme,
 * three behaviour switches, and entries for recordings and command history. Each control writes
 * through _update, which hands a partial change to the terminal preferences store. The stored
 * change comes back through observe to _render, which sets the preview and every control from the
 * stored state, so the controls show what was kept rather than what was pressed. SizeStepper and
 * TerminalPreview are small widgets fed by _render, and resizeEvent stacks the font row in a
 * narrow section.
 */
#include "features/settings/terminal_section.h"

#include "core/async/async.h"
#include "core/state/observe.h"
#include "design/components/confirm_action.h"
#include "design/components/h_button.h"
#include "design/components/h_card.h"
#include "design/components/h_section_header.h"
#include "design/components/h_select.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_switch_row.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/terminal_scheme.h"
#include "design/text_styles.h"
#include "features/recordings/recordings_sheet.h"
#include "features/sessions/command_history.h"
#include "features/settings/settings_parts.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>

#include <cmath>

namespace halvo {

namespace {

// The fixed fonts offered in the select; fontChoices adds the current family when it is not among
// them.
const QStringList kFonts = {QStringLiteral("JetBrains Mono"), QStringLiteral("Fira Code"),
                            QStringLiteral("Cascadia Code"),  QStringLiteral("SF Mono"),
                            QStringLiteral("Menlo"),          QStringLiteral("Consolas"),
                            QStringLiteral("Ubuntu Mono"),    QStringLiteral("DejaVu Sans Mono"),
                            QStringLiteral("Noto Sans Mono")};

// Section width in pixels from which the font select and the size stepper sit side by side.
constexpr int kSideBySide = 480;

// Waits for the history to be cleared, then reports success only if the section still exists; the
// QPointer turns null if the section is destroyed during the wait.
QCoro::Task<void> clearAndTell(CommandHistory* history, QPointer<QWidget> section) {
    auto clearing = history->clear();
    co_await clearing;
    if (section) showHSnack(section, QStringLiteral("Command history cleared"), HTone::success);
}

}  // namespace

// The fixed list, with the current family appended when it is absent, so a family set elsewhere
// still appears as an item; for example "Hack" gives the nine fonts followed by "Hack".
QStringList fontChoices(const std::string& current) {
    QStringList choices = kFonts;
    const QString family = QString::fromStdString(current);
    if (!choices.contains(family)) choices << family;
    return choices;
}

// Rounds to the nearest whole number, with halves away from zero: 13.5 shows as 14.
int shownFontSize(double size) {
    return int(std::lround(size));
}

// --- size stepper

SizeStepper::SizeStepper(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sizeStepper"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* caption = new HText(QStringLiteral("Size"), TextStyles::bodySmall.withWeight(500),
                              &HalvoColors::textSecondary, this);
    layout->addWidget(caption);
    // _box holds the minus button, the value and the plus button in a 48-pixel strip; paintEvent
    // draws the rounded border around its geometry.
    _box = new QWidget(this);
    _box->setFixedHeight(48);
    auto* row = new QHBoxLayout(_box);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(0);
    _smaller = new HIconButton(Icons::remove, QStringLiteral("Smaller text"), _box);
    _smaller->setObjectName(QStringLiteral("smallerText"));
    _value = new HText(QString(), TextStyles::mono, &HalvoColors::text, _box);
    _value->setObjectName(QStringLiteral("fontSizeValue"));
    // A fixed width, so a change in the number of digits does not move the buttons.
    _value->setFixedWidth(48);
    _value->setAlignment(Qt::AlignCenter);
    _larger = new HIconButton(Icons::add, QStringLiteral("Larger text"), _box);
    _larger->setObjectName(QStringLiteral("largerText"));
    row->addWidget(_smaller);
    row->addWidget(_value);
    row->addWidget(_larger);
    layout->addWidget(_box);
    layout->addStretch(1);
}

// A step sends the stored value ±1 to onChanged and does not change the display; the number
// changes only when the owner calls setValue again. At a bound the button's handler is cleared, so
// at kMinFontSize "Smaller" has no action.
void SizeStepper::setValue(double value) {
    _current = value;
    const int shown = shownFontSize(value);
    _value->setText(QString::number(shown));
    _value->setAccessibleName(QStringLiteral("Font size ") + QString::number(shown));
    if (value > TerminalPrefs::kMinFontSize)
        _smaller->setOnPressed([this] {
            // _current is read when the button is pressed, not when the handler is set.
            if (onChanged) onChanged(_current - 1);
        });
    else
        _smaller->setOnPressed({});
    if (value < TerminalPrefs::kMaxFontSize)
        _larger->setOnPressed([this] {
            if (onChanged) onChanged(_current + 1);
        });
    else
        _larger->setOnPressed({});
}

// Draws only the strip's border; the caption, buttons and value paint themselves.
void SizeStepper::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(HalvoTheme::colors(this).borderStrong, 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the 1-pixel line on whole pixels, so it stays sharp.
    p.drawRoundedRect(QRectF(_box->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// --- preview

TerminalPreview::TerminalPreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("terminalPreview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    _text = new QLabel(this);
    _text->setTextFormat(Qt::RichText);
    _text->setAccessibleName(QString());
    _text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The text never sizes the preview: a wide line is cut at the edge, as in a terminal.
    _text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(_text);
    // As high as the largest font needs, whatever the size: the controls below it stay
    // where they are while the size is stepped, under the pointer that steps it.
    setFixedHeight(4 * int(std::lround(TerminalPrefs::kMaxFontSize * 1.4285714285714286)) + 2 * 12);
    // A picture of a terminal, not content.
    setAccessibleName(QString());
    // The preview takes no clicks; they go to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TerminalPreview::setPrefs(const TerminalPrefs& prefs) {
    _prefs = prefs;
    _rebuild();
    update();
}

// Colours are written into the span styles, so palette and style changes need a rebuild to take
// effect.
bool TerminalPreview::event(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
        event->type() == QEvent::StyleChange)
        _rebuild();
    return QWidget::event(event);
}

QString TerminalPreview::html() const {
    return _text->text();
}

// Builds a fixed four-line sample prompt in the scheme's palette, as resolved against the current
// theme colours; each piece is HTML-escaped and wrapped in its own coloured span.
void TerminalPreview::_rebuild() {
    const TerminalPalette palette = terminalPaletteFor(_prefs.scheme, HalvoTheme::colors(this));
    auto piece = [](const QString& text, const QColor& color) {
        return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(color.name(), text.toHtmlEscaped());
    };
    QString html = piece(QStringLiteral("deploy@prod-db"), palette.green) +
                   piece(QStringLiteral(":"), palette.foreground) +
                   piece(QStringLiteral("~/app"), palette.blue) +
                   piece(QStringLiteral("$ git status"), palette.foreground) + QStringLiteral("<br>") +
                   piece(QStringLiteral("On branch "), palette.foreground) +
                   piece(QStringLiteral("main"), palette.cyan) + QStringLiteral("<br>") +
                   piece(QStringLiteral("  modified:   "), palette.red) +
                   piece(QStringLiteral("config.yml"), palette.red) + QStringLiteral("<br>") +
                   piece(QStringLiteral("warning: "), palette.yellow) +
                   piece(QStringLiteral("2 files not staged"), palette.brightBlack);
    // Pairs of spaces become non-breaking pairs, so the indented "modified:" line keeps its indent
    // in rich text.
    html.replace(QStringLiteral("  "), QStringLiteral("&nbsp;&nbsp;"));
    QFont font;
    // The chosen family first, then the monospace fallbacks, so the preview still shows a
    // monospace font when the chosen one is not installed.
    font.setFamilies(QStringList{QString::fromStdString(_prefs.fontFamily)} + TextStyles::monoFallbacks());
    // The pixel size is rounded the same way as the size the stepper shows.
    font.setPixelSize(int(std::lround(_prefs.fontSize)));
    _text->setFont(font);
    // Line height in pixels from the same factor as the fixed height; size 14 gives 20.
    const int lineHeight = int(std::lround(_prefs.fontSize * 1.4285714285714286));
    _text->setText(QStringLiteral("<div style=\"line-height:%1px; white-space:pre\">%2</div>")
                       .arg(lineHeight)
                       .arg(html));
}

// Paints the rounded background in the scheme's background colour with a theme border; the label
// draws the text on top.
void TerminalPreview::paintEvent(QPaintEvent*) {
    const HalvoColors& colors = HalvoTheme::colors(this);
    const TerminalPalette palette = terminalPaletteFor(_prefs.scheme, colors);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colors.border, 1));
    p.setBrush(palette.background);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// --- section

TerminalSection::TerminalSection(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container), _prefs(container.read(terminalPrefsProvider)) {
    setObjectName(QStringLiteral("section-terminal"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(new HSectionHeader(QStringLiteral("Terminal"),
                                         QStringLiteral("How terminals look and behave on this device.")));
    auto* body = new QWidget;
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(16);

    // _prefs is the store read in the initialiser: every control below writes to it, and _render
    // reads it back.
    _preview = new TerminalPreview(body);
    inner->addWidget(_preview);

    // The select's own supporting line is cut at its width; this note wraps in a narrow window.
    auto* fontColumn = new QWidget(body);
    auto* fontLines = new QVBoxLayout(fontColumn);
    fontLines->setContentsMargins(0, 0, 0, 0);
    fontLines->setSpacing(4);
    _font = new HSelect(QStringLiteral("Font"), fontColumn);
    _font->setObjectName(QStringLiteral("fontSelect"));
    _font->setHint(QStringLiteral("Choose one"));
    auto* fallback =
        new HText(QStringLiteral("Falls back to another monospace font when this one is not installed."),
                  TextStyles::caption, &HalvoColors::textMuted, fontColumn);
    fallback->setObjectName(QStringLiteral("fontFallbackNote"));
    fallback->setFlow(HText::Flow::wrap);
    fontLines->addWidget(_font);
    fontLines->addWidget(fallback);
    // A font choice changes only the family; the other preferences are left as stored.
    connect(_font, &HSelect::changed, this,
            [this](const QVariant& v) { _update({.fontFamily = v.toString().toStdString()}); });
    _size = new SizeStepper(body);
    // Each stepper press sends the new size through _update, and the displayed value comes back
    // through _render.
    _size->onChanged = [this](double size) { _update({.fontSize = size}); };
    // Its direction is switched in resizeEvent; it starts left to right.
    _fontRow = new QBoxLayout(QBoxLayout::LeftToRight);
    _fontRow->setSpacing(16);
    _fontRow->addWidget(fontColumn, 1, Qt::AlignTop);
    _fontRow->addWidget(_size, 0, Qt::AlignTop);
    inner->addLayout(_fontRow);

    _scheme = new HSelect(QStringLiteral("Colors"), body);
    _scheme->setObjectName(QStringLiteral("schemeSelect"));
    _scheme->setHint(QStringLiteral("Choose one"));
    QList<HSelectItem> schemes;
    // Item values are the scheme's integer, which matches the int(p.scheme) that _render selects.
    for (TerminalScheme s : TerminalSchemes::kAll) schemes.push_back({int(s), TerminalSchemes::label(s)});
    _scheme->setItems(schemes);
    connect(_scheme, &HSelect::changed, this, [this](const QVariant& v) {
        // An invalid value, with nothing chosen, falls back to the halvo scheme.
        _update({.scheme = v.isValid() ? TerminalScheme(v.toInt()) : TerminalScheme::halvo});
    });
    inner->addWidget(_scheme);
    inner->addWidget(new SettingsDivider(body));

    _suggestions =
        new HSwitchRow(QStringLiteral("Suggest commands from history"),
                       QStringLiteral("Offers earlier commands that start with what is typed. History "
                                      "stays on this device, encrypted."),
                       body);
    _suggestions->setObjectName(QStringLiteral("suggestionsSwitch"));
    connect(_suggestions, &HSwitchRow::changed, this, [this](bool on) { _update({.suggestions = on}); });
    _copyOnSelect =
        new HSwitchRow(QStringLiteral("Copy on select"),
                       QStringLiteral("Selected text goes to the clipboard straight away, as in most "
                                      "Linux terminals."),
                       body);
    _copyOnSelect->setObjectName(QStringLiteral("copyOnSelectSwitch"));
    connect(_copyOnSelect, &HSwitchRow::changed, this, [this](bool on) { _update({.copyOnSelect = on}); });
    _record =
        new HSwitchRow(QStringLiteral("Record sessions"),
                       QStringLiteral("Saves what each terminal shows, encrypted on this device, to replay "
                                      "later. Keystrokes are not recorded."),
                       body);
    _record->setObjectName(QStringLiteral("recordSessionsSwitch"));
    connect(_record, &HSwitchRow::changed, this, [this](bool on) { _update({.recordSessions = on}); });
    inner->addWidget(_suggestions);
    inner->addWidget(_copyOnSelect);
    inner->addWidget(_record);
    inner->addWidget(new SettingsDivider(body));

    // A pointer to the container, captured by the recordings button lambda.
    ProviderContainer* box = &container;
    inner->addWidget(new SettingsRow(
        QStringLiteral("Session recordings"), QStringLiteral("Replay, export, or delete what was recorded."),
        smallButton(QStringLiteral("Open"), HButtonVariant::secondary, QStringLiteral("openRecordingsButton"),
                    [this, box] { showRecordingsSheet(*box, this); }),
        body));
    inner->addWidget(
        new SettingsRow(QStringLiteral("Command history"), QStringLiteral("What suggestions are drawn from."),
                        smallButton(QStringLiteral("Clear"), HButtonVariant::secondary,
                                    QStringLiteral("clearHistoryButton"), [this] { _clearHistory(); }),
                        body));

    layout->addWidget(new HCard(body));
    // Subscribes last, once every control exists, because _render sets all of them.
    observe(_prefs, this, &TerminalSection::_render);
}

void TerminalSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // At 480 pixels wide or more the font select and the stepper share a row; at 479 they stack.
    _fontRow->setDirection(event->size().width() >= kSideBySide ? QBoxLayout::LeftToRight
                                                                : QBoxLayout::TopToBottom);
}

void TerminalSection::_render() {
    const TerminalPrefs& p = _prefs.state();
    _preview->setPrefs(p);
    QList<HSelectItem> fonts;
    // The items are rebuilt on each render, so the stored family is always among them; each item's
    // value and label are the same family name.
    for (const QString& family : fontChoices(p.fontFamily)) fonts.push_back({family, family});
    _font->setItems(fonts);
    _font->setValue(QString::fromStdString(p.fontFamily));
    _size->setValue(p.fontSize);
    _scheme->setValue(int(p.scheme));
    _suggestions->setValue(p.suggestions);
    _copyOnSelect->setValue(p.copyOnSelect);
    _record->setValue(p.recordSessions);
}

// The changes are applied to the state that the store's update passes in, not to a copy held here;
// launch runs the update with this widget as its context.
void TerminalSection::_update(TerminalPrefsChanges changes) {
    auto updating = _prefs.update([changes](const TerminalPrefs& p) { return p.copyWith(changes); });
    launch(this, std::move(updating));
}

// Nothing is cleared until the dialog is confirmed. The callback returns early if the section is
// gone or the answer is no, and the history pointer is read from the container before the dialog
// opens.
void TerminalSection::_clearHistory() {
    QPointer<QWidget> self(this);
    CommandHistory* history = &_container.read(commandHistoryProvider);
    openConfirmAction(
        this, QStringLiteral("Clear command history?"),
        QStringLiteral("Suggestions start over from what is typed next. This cannot be undone."),
        QStringLiteral("Clear history"), {.destructive = true}, [self, history](bool confirmed) {
            if (!self || !confirmed) return;
            launch(self, clearAndTell(history, self));
        });
}

}  // namespace halvo
