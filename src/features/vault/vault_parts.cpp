/*
 * Implements the widgets the vault sheets share. PublicKeyPanel shows a fingerprint, an optional
 * public-key line and copy/install buttons, all filled in by setContent. CertificateSummary shows
 * three lines from certificateSummaryLines and repaints in danger colours when the certificate is
 * expired. FormActions holds the cancel and main buttons, which setBusy rewires. copySecret puts a
 * secret on the clipboard and schedules its clearing through the container's clock.
 */
#include "features/vault/vault_parts.h"

#include "design/components/h_button.h"
#include "design/components/h_card.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/tokens.h"
#include "features/vault/key_forms.h"
#include "platform/platform_services.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace halvo {

PublicKeyPanel::PublicKeyPanel(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("publicKeyPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::s12, Spacing::s12, Spacing::s12, Spacing::s12);
    column->setSpacing(Spacing::s8);
    auto* top = new QHBoxLayout;
    top->setSpacing(Spacing::s8);
    top->addWidget(new HIconView(Icons::fingerprint, 18, &HalvoColors::textSecondary, this), 0, Qt::AlignTop);
    // The texts start empty and only setContent fills them.
    _fingerprint = new HText({}, TextStyles::monoSmall, &HalvoColors::text, this);
    _fingerprint->setObjectName(QStringLiteral("publicKeyFingerprint"));
    _fingerprint->setFlow(HText::Flow::wrap);
    top->addWidget(_fingerprint, 1);
    column->addLayout(top);
    _lineText = new HText({}, TextStyles::monoSmall, &HalvoColors::textSecondary, this);
    _lineText->setObjectName(QStringLiteral("publicKeyLine"));
    _lineText->setFlow(HText::Flow::wrap);
    column->addWidget(_lineText);
    _buttons = new QWidget(this);
    auto* row = new QHBoxLayout(_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Spacing::s8);
    _copy = new HButton(QStringLiteral("Copy public key"), HButtonVariant::secondary, _buttons);
    _copy->setObjectName(QStringLiteral("copyPublicKeyButton"));
    _copy->setButtonSize(HButtonSize::sm);
    _copy->setIcon(Icons::contentCopy);
    // Copies _line, the stored key line, rather than the label's text, so copying still works
    // while showLine hides the line.
    _copy->setOnPressed([this] {
        _container.read(clipboardProvider).setText(_line);
        showHSnack(this, QStringLiteral("Public key copied"), HTone::success);
    });
    row->addWidget(_copy);
    _install = new HButton(QStringLiteral("Install on a host"), HButtonVariant::secondary, _buttons);
    _install->setObjectName(QStringLiteral("panelInstallButton"));
    _install->setButtonSize(HButtonSize::sm);
    _install->setIcon(Icons::fileUpload);
    // _onInstall is looked up at press time, so a later setContent changes what the button does
    // without reconnecting.
    _install->setOnPressed([this] {
        if (_onInstall) _onInstall();
    });
    row->addWidget(_install);
    row->addStretch(1);
    column->addWidget(_buttons);
}

void PublicKeyPanel::setContent(const QString& line, const QString& fingerprint,
                                std::function<void()> install, bool showLine) {
    _line = line;
    _onInstall = std::move(install);
    _fingerprint->setText(fingerprint);
    _lineText->setText(line);
    _lineText->setVisible(showLine);
    // With no key line there is nothing to copy or install, so the whole button row is hidden.
    _buttons->setVisible(!line.isEmpty());
    // An empty std::function converts to false, which hides the install button.
    _install->setVisible(bool(_onInstall));
}

void PublicKeyPanel::paintEvent(QPaintEvent*) {
    // The panel paints its own sunken card background.
    paintHCard(this, {.fill = &HalvoColors::surfaceSunken, .radius = Radii::control});
}

CertificateSummary::CertificateSummary(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("certificateSummary"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::s12, Spacing::s12, Spacing::s12, Spacing::s12);
    column->setSpacing(Spacing::s4);
    const TextStyle styles[3] = {TextStyles::bodySmall.withWeight(600), TextStyles::bodySmall,
                                 TextStyles::monoSmall};
    // The three lines take the styles in order: semibold body, body, monospace.
    for (int i = 0; i < 3; ++i) {
        _lines[i] = new HText({}, styles[i], &HalvoColors::text, this);
        _lines[i]->setFlow(HText::Flow::wrap);
        column->addWidget(_lines[i]);
    }
}

void CertificateSummary::setInfo(const SshCertificateInfo& info) {
    const QStringList texts = certificateSummaryLines(info);
    _expired = info.isExpired();
    for (int i = 0; i < 3; ++i) {
        // value(i) returns an empty string when fewer than three lines come back, so missing lines
        // show blank instead of indexing past the end.
        _lines[i]->setText(texts.value(i));
        _lines[i]->setColorRole(_expired ? &HalvoColors::onDangerSoft : &HalvoColors::text);
    }
    // paintEvent reads _expired for fill and border, so a repaint is requested after it may have
    // changed.
    update();
}

QStringList CertificateSummary::lines() const {
    return {_lines[0]->text(), _lines[1]->text(), _lines[2]->text()};
}

void CertificateSummary::paintEvent(QPaintEvent*) {
    paintHCard(this, {.fill = _expired ? &HalvoColors::dangerSoft : &HalvoColors::surfaceSunken,
                      .border = _expired ? &HalvoColors::danger : &HalvoColors::border,
                      .radius = Radii::control});
}

FormActions::FormActions(const QString& mainLabel, std::function<void()> onMain,
                         std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), _onMain(std::move(onMain)), _onCancel(std::move(onCancel)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, Spacing::s8, 0, 0);
    row->setSpacing(Spacing::s8);
    row->addStretch(1);
    _cancel = new HButton(QStringLiteral("Cancel"), HButtonVariant::ghost, this);
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    row->addWidget(_cancel);
    _main = new HButton(mainLabel, HButtonVariant::primary, this);
    _main->setObjectName(QStringLiteral("mainButton"));
    row->addWidget(_main);
    // Wires the idle handlers; without this call neither button would have one.
    setBusy(false);
}

void FormActions::setBusy(bool busy) {
    // While busy, the cancel button gets an empty handler and does nothing; the main button keeps
    // its handler and only shows loading.
    _cancel->setOnPressed(busy ? std::function<void()>() : _onCancel);
    _main->setLoading(busy);
    _main->setOnPressed(_onMain);
}

void copySecret(ProviderContainer& container, const QString& secret) {
    Clipboard& clipboard = container.read(clipboardProvider);
    // The copy is marked ClipboardContent::secret; the later clearing writes plain content.
    clipboard.setText(secret, ClipboardContent::secret);
    Clipboard* target = &clipboard;
    // After kSecretClipboardLifetime (30 s), the text is cleared only if it still equals the
    // secret, so copying something else ten seconds later leaves that newer text alone. The
    // callback's context is the application object, not a widget.
    container.read(clockProvider)
        .after(kSecretClipboardLifetime, QCoreApplication::instance(), [target, secret] {
            if (target->text() == secret) target->setText(QString(), ClipboardContent::plain);
        });
}

QWidget* formColumn(QWidget* parent) {
    // The widget is returned unattached; the caller adds its fields to w's layout and places w.
    auto* w = new QWidget(parent);
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::s16);
    return w;
}

}  // namespace halvo
