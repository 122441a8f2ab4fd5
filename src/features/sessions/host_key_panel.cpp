/*
 * Builds the host-key question from a HostKeyPrompt. Whether the key is new or changed decides the
 * heading and message, whether one or two fingerprint boxes appear, which banner follows and how
 * the accept button looks; the two buttons call back the functions passed in. Each fingerprint box
 * hands its caption-and-type layout to _captions, and the constructor keeps the button row and
 * both buttons, so that resizeEvent can later switch those layouts between side by side and
 * stacked. BreakingText shows each fingerprint so that it wraps at any character, and the finished
 * card goes into an HCard inside a CenteredScroll.
 */
#include "features/sessions/host_key_panel.h"

#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_card.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/tokens.h"
#include "features/sessions/centered_scroll.h"
#include "platform/platform_services.h"

#include <QHBoxLayout>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace halvo {

namespace {

// Selectable text that breaks anywhere: a fingerprint is one long word, and a label
// would keep it whole and push the panel wider than a narrow pane. Drawn in the
// palette's window-text colour, as a label is.
class BreakingText : public QTextEdit {
  public:
    // Read-only, frameless and without scroll bars, the text wraps at the widget's width and falls
    // back to any character where no word boundary fits. The transparent background, the
    // transparent viewport and the zero document margin let it sit inside the sunken card like a
    // label. The height-for-width policy tells layouts that its height depends on the width they
    // give it.
    BreakingText(const QString& text, QWidget* parent) : QTextEdit(parent) {
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        document()->setDocumentMargin(0);
        setPlainText(text);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    QString text() const { return toPlainText(); }
    bool hasHeightForWidth() const override { return true; }
    // Lays out a clone of the document at the given width, so that measuring never changes the
    // text width of the document on screen; a width of zero or less is measured as 1. For example,
    // 64 characters at a width that holds 30 of them wrap to 30, 30 and 4, so three lines' height
    // is returned.
    int heightForWidth(int width) const override {
        std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setTextWidth(std::max(1, width));
        return int(std::ceil(copy->size().height()));
    }
    // Prefers the width of the unwrapped text and the height that width needs, so the fingerprint
    // keeps to one line whenever the pane has room for it.
    QSize sizeHint() const override {
        const int w = int(std::ceil(document()->idealWidth()));
        return {w, heightForWidth(w)};
    }
    // At least four average characters wide and one line high, so a layout can squeeze the text
    // well below its own width instead of widening the panel.
    QSize minimumSizeHint() const override {
        return {fontMetrics().averageCharWidth() * 4, fontMetrics().height()};
    }

  protected:
    // A palette or font change copies WindowText into Text, so the edit draws its text as a label
    // would, and asks for a new layout because a new font changes heightForWidth. The check comes
    // before setPalette because setPalette raises another PaletteChange; once the colours match,
    // that second event changes nothing.
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
            QPalette p = palette();
            if (p.color(QPalette::Text) != p.color(QPalette::WindowText)) {
                p.setColor(QPalette::Text, p.color(QPalette::WindowText));
                setPalette(p);
            }
            updateGeometry();
        }
        QTextEdit::changeEvent(event);
    }
    // When the height the layout gave differs from the height the current width needs, the
    // geometry is marked dirty so the layout asks heightForWidth again; once the two agree, the
    // cycle stops.
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        if (height() != heightForWidth(width())) updateGeometry();
    }
};

// Caption, key type and a copy button over the fingerprint in a sunken box.
QWidget* fingerprintBox(const QString& label, const std::string& keyType, const std::string& fingerprint,
                        ColorRole color, const QString& name, Clipboard* clipboard, QWidget* parent,
                        std::vector<QBoxLayout*>& captions) {
    // The box is a column with a head row above the card. The names layout goes into captions so
    // the panel can put the caption over the key type when it is narrow, and the object name tells
    // the presented box apart from the pinned one.
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    // The caption names the key the user compares: it wraps rather than being cut.
    auto* names = new QBoxLayout(QBoxLayout::LeftToRight);
    names->setSpacing(8);
    auto* caption = new HText(label, TextStyles::bodySmall, &HalvoColors::textMuted, box);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setFlow(HText::Flow::wrap);
    names->addWidget(caption, 0, Qt::AlignVCenter);
    auto* type =
        new HText(QString::fromStdString(keyType), TextStyles::caption, &HalvoColors::textMuted, box);
    type->setObjectName(QStringLiteral("keyType"));
    type->setFlow(HText::Flow::wrap);
    names->addWidget(type, 0, Qt::AlignVCenter);
    // The trailing stretch keeps caption and key type together at the left while they sit side by
    // side.
    names->addStretch(1);
    captions.push_back(names);
    // Stretch factor 1 gives the names all the spare width of the row, leaving the copy button at
    // its own size at the right.
    head->addLayout(names, 1);
    auto* copy = new HIconButton(Icons::contentCopy, QStringLiteral("Copy this fingerprint"), box);
    copy->setObjectName(QStringLiteral("copyFingerprint"));
    copy->setIconSize(16);
    const QString value = QString::fromStdString(fingerprint);
    // The lambda holds its own copy of the fingerprint text and the clipboard pointer, so it
    // copies the value shown in this box.
    copy->setOnPressed([clipboard, value] { clipboard->setText(value); });
    head->addWidget(copy);
    column->addLayout(head);

    auto* text = new BreakingText(value, box);
    text->setObjectName(QStringLiteral("fingerprint"));
    text->setFont(TextStyles::monoSmall.font());
    // The colour arrives as a pointer to a member of HalvoColors and is looked up in the current
    // theme colours each time followTheme calls back: text for a new key, textSecondary for the
    // pinned one, danger for the changed one.
    followTheme(text, [text, color] { setTextColor(text, HalvoTheme::colors(text).*color); });
    column->addWidget(new HCard(text, QMargins(12, 10, 12, 10),
                                {.fill = &HalvoColors::surfaceSunken, .radius = Radii::small}, box));
    return box;
}

}  // namespace

// Example: host db on port 2222 gives "db:2222", and on port 22 just "db".
QString HostKeyPanel::nameOf(const HostKeyPrompt& prompt) {
    const QString host = QString::fromStdString(prompt.host);
    return prompt.port == 22 ? host : host + QLatin1Char(':') + QString::number(prompt.port);
}

QString HostKeyPanel::keyFileOf(const std::string& keyType) {
    QString type = QString::fromStdString(keyType);
    type.remove(QStringLiteral("-cert-v01@openssh.com"));
    // sshd names its key files after the key, not after the negotiated algorithm: every RSA
    // signature scheme is the RSA key, every ECDSA curve the one ECDSA key.
    if (type == QLatin1String("ssh-rsa") || type.startsWith(QLatin1String("rsa-sha2-")))
        type = QStringLiteral("rsa");
    else if (type.startsWith(QLatin1String("ecdsa-sha2-")))
        type = QStringLiteral("ecdsa");
    else if (type == QLatin1String("ssh-dss"))
        type = QStringLiteral("dsa");
    else if (type.startsWith(QLatin1String("ssh-")))
        type.remove(0, 4);
    return QStringLiteral("/etc/ssh/ssh_host_") + type + QStringLiteral("_key.pub");
}

// The verdict decides every variant below: the icon and its colour, the heading, the message,
// which fingerprint boxes appear, the banner, and the accept button's label and style.
HostKeyPanel::HostKeyPanel(Clipboard& clipboard, HostKeyPrompt prompt, std::function<void()> onAccept,
                           std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("hostKeyPanel"));
    const bool changed = prompt.verdict == HostKeyVerdict::changed;
    // A narrow heading may break before the port, never inside it nor after its colon.
    QString name = nameOf(prompt);
    // For "db:2222" the word joiner goes after the colon first and the zero-width space before it
    // second. In that order, the second insert shifts the first one along with the colon, and both
    // end up in the right place; reversed, the colon would move before the joiner went in. The
    // heading can then break before the colon but never between the colon and the digits.
    if (prompt.port != 22) {
        const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
        name.insert(colon + 1, QChar(0x2060));  // word joiner
        name.insert(colon, QChar(0x200B));      // zero-width space
    }

    // The card is built without a parent and handed to the HCard at the end.
    auto* card = new QWidget;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    // A changed key shows a warning icon in the danger colour, a first connection a key icon in
    // the secondary colour, both at 20 pixels.
    auto* icon = changed ? new HIconView(Icons::gppMaybe, 20, &HalvoColors::danger, card)
                         : new HIconView(Icons::key, 20, &HalvoColors::textSecondary, card);
    // Top alignment keeps the icon level with the first line when the heading wraps to several.
    head->addWidget(icon, 0, Qt::AlignTop);
    auto* heading = new HText(changed ? QStringLiteral("The key for ") + name + QStringLiteral(" changed")
                                      : QStringLiteral("First connection to ") + name,
                              TextStyles::title, &HalvoColors::text, card);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setFlow(HText::Flow::wrap);
    heading->setHeading(true);
    head->addWidget(heading, 1);
    column->addLayout(head);

    auto* body = new HText(
        changed ? QStringLiteral(
                      "The server presented a different key than the one pinned for this address. That "
                      "happens after a legitimate rebuild, and it also happens when traffic is being "
                      "intercepted. Check with whoever runs the server before continuing.")
                : QStringLiteral(
                      "This address has not been seen on this account before. Compare the fingerprint "
                      "against the server, then accept it to pin it for every device on this account."),
        TextStyles::bodySmall, &HalvoColors::textSecondary, card);
    body->setObjectName(QStringLiteral("message"));
    body->setFlow(HText::Flow::wrap);
    column->addWidget(body);

    // A first connection shows only the presented fingerprint, plus a hint naming the server file
    // that shows the same value. A changed key shows the earlier pin above the presented key, when
    // the prompt carries one, and then a danger banner.
    if (!changed) {
        column->addWidget(fingerprintBox(QStringLiteral("Fingerprint"), prompt.keyType, prompt.fingerprint,
                                         &HalvoColors::text, QStringLiteral("presented"), &clipboard, card,
                                         _captions));
        auto* hint = new HBanner(QStringLiteral("Run  ssh-keygen -lf ") + keyFileOf(prompt.keyType) +
                                     QStringLiteral("  on the server to see the same value."),
                                 HTone::info, card);
        hint->setObjectName(QStringLiteral("hint"));
        column->addWidget(hint);
    } else {
        // existing is optional: without it, only the presented box appears, still under the name
        // "presented".
        if (prompt.existing)
            column->addWidget(fingerprintBox(QStringLiteral("Pinned earlier"), prompt.existing->keyType,
                                             prompt.existing->fingerprint, &HalvoColors::textSecondary,
                                             QStringLiteral("pinned"), &clipboard, card, _captions));
        column->addWidget(fingerprintBox(QStringLiteral("Presented now"), prompt.keyType, prompt.fingerprint,
                                         &HalvoColors::danger, QStringLiteral("presented"), &clipboard, card,
                                         _captions));
        auto* warning = new HBanner(
            QStringLiteral("Accepting replaces the pinned key on every device signed in to this account."),
            HTone::danger, card);
        warning->setObjectName(QStringLiteral("hint"));
        column->addWidget(warning);
    }

    // A plain QBoxLayout rather than a QHBoxLayout, so that resizeEvent can change its direction;
    // the leading stretch pushes both buttons to the right.
    auto* buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    _buttons = buttons;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new HButton(QStringLiteral("Cancel"), HButtonVariant::ghost, card);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setWrapsLabel(true);
    cancel->setOnPressed(std::move(onCancel));
    buttons->addWidget(cancel);
    auto* accept =
        new HButton(changed ? QStringLiteral("Accept the new key") : QStringLiteral("Accept and pin"),
                    changed ? HButtonVariant::danger : HButtonVariant::primary, card);
    accept->setObjectName(QStringLiteral("accept"));
    accept->setWrapsLabel(true);
    // The callbacks are moved into the buttons: the panel only calls them and never closes or
    // removes itself.
    accept->setOnPressed(std::move(onAccept));
    buttons->addWidget(accept);
    // Both buttons are kept so that resizeEvent can make them as wide as the card once they stack.
    _stacked = {cancel, accept};
    column->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The scroll area is the panel's only child and fills it without margins; inside it, the card
    // is padded by 24 pixels on every side.
    layout->addWidget(new CenteredScroll(new HCard(card, QMargins(24, 24, 24, 24)), 560, 24, this));
}

// Worked case: at a width of 379 the row runs BottomToTop, so accept, added last, ends up on top
// and both buttons expand; from 380 on they sit left to right again. Caption directions are set on
// every resize, but the button row returns early once its direction already matches, so setExpand
// runs only when the direction switches.
void HostKeyPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Side by side the two buttons need about 300 pixels of card; below that they stack,
    // the accepting one on top, each as wide as the card and taking a second line for its
    // label when it must, so the card never grows wider than the pane. The captions of
    // the fingerprints go over their key types there too.
    const bool stack = width() < 380;
    const auto direction = stack ? QBoxLayout::BottomToTop : QBoxLayout::LeftToRight;
    for (QBoxLayout* names : _captions)
        names->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    if (_buttons->direction() == direction) return;
    _buttons->setDirection(direction);
    for (HButton* button : _stacked) button->setExpand(stack);
}

}  // namespace halvo
