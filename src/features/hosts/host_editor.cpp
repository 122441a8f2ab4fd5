/*
 * Assembles the host editor sheet's contents and routes every choice through its
 * HostEditorController. The constructor builds all inputs once, connects the controller's changed
 * signal to _render(), and observes the credentials, SSH keys and hosts providers so the select
 * lists are rebuilt when the vault changes. _render() reads the draft, errors, busy state and
 * failure and applies them to the editor's own inputs and then to the sign-in, serial and advanced
 * sections. The free functions at the end wrap the editor in a sheet and close that sheet with the
 * editor's finished result.
 */
#include "features/hosts/host_editor.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_segmented.h"
#include "design/components/h_sheet.h"
#include "design/components/h_surface.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/components/host_os_icon.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "features/hosts/host_marks.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace halvo {

namespace {

// Converts the vault's std::string text for Qt display.
QString editorText(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Focuses the name field the first time a new host's editor is shown; editing an existing host
// leaves focus where the sheet puts it.
void HostEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_focusedOnce || !_controller->isNew()) return;
    // Set before the deferred call, so later show events (such as the window being hidden and
    // shown again) do not steal focus back.
    _focusedOnce = true;
    // After the sheet has placed its own focus.
    QTimer::singleShot(0, this, [this] {
        // The field may have no inner editor yet, in which case focus is left alone.
        if (QWidget* editor = _name->editor()) editor->setFocus(Qt::OtherFocusReason);
    });
}

// The controller is a child of this widget; _form is declared after _controller, so it is built
// from a controller that already exists.
HostEditor::HostEditor(ProviderContainer& container, std::optional<VaultItem> existing, QWidget* parent)
    : QWidget(parent),
      _controller(new HostEditorController(container, std::move(existing), this)),
      _form(*_controller) {
    setObjectName(QStringLiteral("hostEditor"));
    // Default port listing; the public member lets tests swap it before _serial first renders.
    listPorts = [] { return listSerialPorts(); };
    const bool isNew = _controller->isNew();

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(16);

    _banner = new HBanner(QString(), HTone::danger, this);
    _banner->setObjectName(QStringLiteral("failureBanner"));
    _banner->setTitle(QStringLiteral("Host was not saved"));
    // Dismissing only clears the failure text; the draft is kept for another try.
    _banner->setOnDismiss([this] { _controller->dismissFailure(); });
    form->addWidget(_banner);

    _name = _form.text(this, "name", QStringLiteral("Name"), &HostDraft::name);
    _name->setHint(QStringLiteral("Production database"));
    _name->setAutofocus(isNew);
    form->addWidget(_name);

    auto* protocolBox = new QVBoxLayout;
    protocolBox->setSpacing(8);
    protocolBox->addWidget(new HText(QStringLiteral("Connect with"), TextStyles::bodySmall.withWeight(500),
                                     &HalvoColors::textSecondary, this));
    _protocol = new HSegmented(this);
    _protocol->setObjectName(QStringLiteral("protocol"));
    _protocol->setAccessibleName(QStringLiteral("Connect with"));
    _protocol->setOptions({{int(HostProtocol::ssh), QStringLiteral("SSH")},
                           {int(HostProtocol::mosh), QStringLiteral("Mosh")},
                           {int(HostProtocol::telnet), QStringLiteral("Telnet")},
                           {int(HostProtocol::serial), QStringLiteral("Serial")}});
    connect(_protocol, &HSegmented::changed, this,
            [this](const QVariant& value) { _controller->setProtocol(HostProtocol(value.toInt())); });
    protocolBox->addWidget(_protocol, 0, Qt::AlignLeft);
    _protocolNote = new HText(QString(), TextStyles::caption, &HalvoColors::textSecondary, this);
    _protocolNote->setObjectName(QStringLiteral("protocolNote"));
    _protocolNote->setFlow(HText::Flow::wrap);
    protocolBox->addWidget(_protocolNote);
    form->addLayout(protocolBox);

    // Address.
    _hostname = _form.text(this, "hostname", QStringLiteral("Hostname"), &HostDraft::hostname);
    _hostname->setHint(QStringLiteral("server.example.com"));
    _hostname->setKeyboardType(HKeyboardType::url);
    _hostname->setMono(true);
    _port = _form.text(this, "port", QStringLiteral("Port"), &HostDraft::port);
    _port->setKeyboardType(HKeyboardType::number);
    _port->setValidator(digitsValidator(_port));
    _port->setMono(true);
    // Hostname and port share one row so _render() can hide both for serial hosts.
    _addressRow = hostFormRow(this, _hostname, _port);
    form->addWidget(_addressRow);

    _signIn = new HostSignInSection(container, _form, this);
    form->addWidget(_signIn);

    _serial = new HostSerialSection(_form, this);
    form->addWidget(_serial);

    // The detected system, for hosts that have one.
    _detectedOs = new HSurface(8, false, this);
    _detectedOs->setObjectName(QStringLiteral("detectedOs"));
    // Built only from the stored host at construction: the OS shown is the one detected before
    // this edit, with osId standing in when osName is empty.
    if (const HostPayload* initial = _controller->initial(); initial && !initial->osId.empty()) {
        auto* row = new QHBoxLayout(_detectedOs);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        row->addWidget(new HostOsIcon(editorText(initial->osId), 16, &HalvoColors::textSecondary,
                                      glyphIcon(Icons::dns), _detectedOs));
        row->addWidget(new HText(editorText(initial->osName.empty() ? initial->osId : initial->osName),
                                 TextStyles::bodySmall, &HalvoColors::text, _detectedOs),
                       1);
    }
    // Added even when empty; _render() hides it unless the stored host has an osId.
    form->addWidget(_detectedOs);

    _tags = _form.text(this, "tags", QStringLiteral("Tags"), &HostDraft::tags);
    _tags->setHint(QStringLiteral("production, database"));
    _tags->setSupportingText(QStringLiteral("Separate tags with commas."));
    form->addWidget(_tags);

    _more = new HButton(QString(), HButtonVariant::ghost, this);
    _more->setObjectName(QStringLiteral("moreOptions"));
    _more->setButtonSize(HButtonSize::sm);
    _more->setOnPressed(
        [this] { _controller->change([](HostDraft& d) { d.showAdvanced = !d.showAdvanced; }); });
    form->addWidget(_more, 0, Qt::AlignLeft);

    _advanced = new HostAdvancedSection(container, _form, this);
    form->addWidget(_advanced);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    _cancel = new HButton(QStringLiteral("Cancel"), HButtonVariant::ghost, this);
    _cancel->setObjectName(QStringLiteral("cancel"));
    // Cancel closes without saving; it is disabled while a save runs.
    _cancel->setOnPressed([this] { Q_EMIT finished(false); });
    _primary = new HButton(isNew ? QStringLiteral("Add host") : QStringLiteral("Save changes"),
                           HButtonVariant::primary, this);
    _primary->setObjectName(QStringLiteral("save"));
    // Validation runs inside the controller's save; errors come back through changed and
    // _render().
    _primary->setOnPressed([this] { _controller->save(); });
    buttons->addStretch(1);
    buttons->addWidget(_cancel);
    buttons->addWidget(_primary);
    form->addLayout(buttons);

    // The saved id is not passed on; the sheet only learns that a save happened.
    connect(_controller, &HostEditorController::saved, this, [this] { Q_EMIT finished(true); });
    connect(_controller, &HostEditorController::changed, this, &HostEditor::_render);
    observe(container.read(credentialsProvider), this, &HostEditor::_renderSelects);
    observe(container.read(sshKeysProvider), this, &HostEditor::_renderSelects);
    // Any change to credentials, keys or hosts rebuilds the sign-in and jump host lists.
    observe(container.read(hostsProvider), this, &HostEditor::_renderSelects);
    // The first render happens before the widget is shown, so every section starts in the state
    // the draft asks for.
    _render();
}

// Rebuilds the choices of both sections' selects from the vault's current items.
void HostEditor::_renderSelects() {
    _signIn->renderSelects();
    _advanced->renderSelects();
}

void HostEditor::_render() {
    const HostDraft& d = _controller->draft();
    const HostErrors& e = _controller->errors();
    const bool busy = _controller->busy();
    const bool serial = d.protocol == HostProtocol::serial;
    // The failed-save helper gets the busy state and whether a failure message exists.
    _failedSave.follow(this, _banner, busy, !_controller->failure().isEmpty());

    _banner->setVisible(!_controller->failure().isEmpty());
    _banner->setMessage(_controller->failure());
    _protocol->setValue(int(d.protocol));
    // Only mosh and telnet have a note; other protocols hide it below, so the text left from a
    // previous protocol is never seen.
    if (d.protocol == HostProtocol::mosh)
        _protocolNote->setText(
            QStringLiteral("Signs in over SSH, then keeps the session alive across network "
                           "changes. Needs Mosh on this device and on the host."));
    else if (d.protocol == HostProtocol::telnet)
        _protocolNote->setText(
            QStringLiteral("Telnet is unencrypted. Use it only on a network you trust, such as a "
                           "lab bench or a console server."));
    _protocolNote->setVisible(d.protocol == HostProtocol::mosh || d.protocol == HostProtocol::telnet);

    // A field whose text the form itself changes.
    if (_port->text() != d.port) _port->setText(d.port);

    _addressRow->setVisible(!serial);
    // Telnet's usual port is 23; every other protocol gets 22 as its hint.
    _port->setHint(d.protocol == HostProtocol::telnet ? QStringLiteral("23") : QStringLiteral("22"));
    _name->setError(e.name);
    _hostname->setError(e.hostname);
    _port->setError(e.port);

    // The sign-in section receives the current name text from the field.
    _signIn->render(_name->text());
    // The serial section is given the port-listing function rather than a list, so a replacement
    // assigned in tests is picked up.
    _serial->render(listPorts);

    const HostPayload* initial = _controller->initial();
    // Matches the construction above: the surface only has contents when the stored host had an
    // osId.
    _detectedOs->setVisible(initial && !initial->osId.empty());

    _more->setLabel(d.showAdvanced ? QStringLiteral("Hide more options")
                                   : QStringLiteral("Show more options"));
    _more->setTrailingIcon(d.showAdvanced ? Icons::expandLess : Icons::expandMore);
    _advanced->render();

    // While a save runs every form input, and Cancel, is disabled and the primary button shows
    // loading.
    _form.setEnabled(!busy);
    _cancel->setEnabled(!busy);
    _primary->setLoading(busy);
    // Select lists are also rebuilt on every render, not only when a provider changes.
    _renderSelects();
}

namespace {

// The sheet calls the builder to create its content; `existing` is copied into the lambda, while
// the container is captured by reference and must outlive the sheet.
SheetBuilder editorBuilder(ProviderContainer& container, std::optional<VaultItem> existing) {
    return [&container, existing](HSheet& sheet) -> QWidget* {
        auto* editor = new HostEditor(container, existing);
        QObject::connect(editor, &HostEditor::finished, &sheet,
                         [&sheet](bool saved) { sheet.closeWith(saved); });
        return editor;
    };
}

// With an existing item the sheet edits it; without one it adds a new host.
QString editorTitle(const std::optional<VaultItem>& existing) {
    return existing ? QStringLiteral("Edit host") : QStringLiteral("Add a host");
}

}  // namespace

HSheet* openHostEditor(QWidget* context, ProviderContainer& container, std::optional<VaultItem> existing) {
    const QString title = editorTitle(existing);
    // The closing callback ignores the sheet's result.
    return openHSheet(context, title, editorBuilder(container, std::move(existing)), [](std::any) {});
}

QCoro::Task<void> showHostEditor(QWidget* context, ProviderContainer& container,
                                 std::optional<VaultItem> existing) {
    const QString title = editorTitle(existing);
    SheetBuilder builder = editorBuilder(container, std::move(existing));
    // The title is computed before `existing` is moved into the builder.
    auto shown = showHSheet<bool>(context, title, builder);
    // Completes only when the sheet is closed; the saved/cancelled result is not returned.
    co_await shown;
}

}  // namespace halvo
