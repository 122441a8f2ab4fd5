/*
 * Builds and renders the sheet for installing a key on a host. showInstallKeySheet opens an HSheet
 * whose builder creates an InstallKeyForm. The form owns an InstallKeyController, passes the host
 * choice, the checkbox and the install button on to it, and redraws everything in _render on each
 * changed signal. Three areas are stacked in one column: a warning when the key has no public
 * half, the success view once the install is done, and the form with its failure banner. _render
 * shows only one of them at a time.
 */
#include "features/vault/install_key_sheet.h"

#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_select.h"
#include "design/components/h_sheet.h"
#include "design/components/h_text.h"
#include "design/text_styles.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace halvo {

namespace {

SheetBuilder installBuilder(ProviderContainer& container, VaultItem keyItem) {
    // The container is captured by reference, so it must outlive the sheet; the key item is copied
    // into the builder.
    return [&container, keyItem](HSheet& sheet) -> QWidget* {
        return new InstallKeyForm(container, keyItem, &sheet);
    };
}

void closeInstallSheetOf(QWidget* w) {
    // Closes with an empty std::any as the result.
    if (HSheet* sheet = HSheet::of(w)) sheet->closeWith(std::any());
}

}  // namespace

QCoro::Task<void> showInstallKeySheet(ProviderContainer& container, QWidget* context, VaultItem keyItem) {
    const QString title =
        QStringLiteral("Install ") + QString::fromStdString(keyItem.name()) + QStringLiteral(" on a host");
    // Awaiting only keeps this coroutine alive until the sheet closes; the result is not read.
    auto showing = showHSheet<bool>(context, title, installBuilder(container, keyItem));
    co_await showing;
}

InstallKeyForm::InstallKeyForm(ProviderContainer& container, VaultItem keyItem, QWidget* parent)
    : QWidget(parent), _controller(new InstallKeyController(container, std::move(keyItem), this)) {
    setObjectName(QStringLiteral("installKey"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    _noPublicKey =
        new HBanner(QStringLiteral("Edit the key and save it again. Halvo works out the public key "
                                   "from the private key when it can read it."),
                    HTone::warning, this);
    _noPublicKey->setObjectName(QStringLiteral("noPublicKeyBanner"));
    _noPublicKey->setTitle(QStringLiteral("This key has no public half saved"));
    column->addWidget(_noPublicKey);

    _doneView = new QWidget(this);
    auto* done = new QVBoxLayout(_doneView);
    done->setContentsMargins(0, 0, 0, 0);
    done->setSpacing(16);
    _done = new HBanner({}, HTone::success, _doneView);
    _done->setObjectName(QStringLiteral("installedBanner"));
    done->addWidget(_done);
    auto* doneButton = new HButton(QStringLiteral("Done"), HButtonVariant::primary, _doneView);
    doneButton->setObjectName(QStringLiteral("doneButton"));
    doneButton->setOnPressed([this] { closeInstallSheetOf(this); });
    done->addWidget(doneButton, 0, Qt::AlignRight);
    column->addWidget(_doneView);

    _form = new QWidget(this);
    auto* form = new QVBoxLayout(_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(16);
    _failure = new HBanner({}, HTone::danger, _form);
    _failure->setObjectName(QStringLiteral("installFailureBanner"));
    _failure->setTitle(QStringLiteral("The key was not installed"));
    form->addWidget(_failure);
    auto* intro =
        new HText(QStringLiteral("Halvo signs in the way the host already does, and adds the key to "
                                 "~/.ssh/authorized_keys there."),
                  TextStyles::bodySmall, &HalvoColors::textSecondary, _form);
    intro->setFlow(HText::Flow::wrap);
    form->addWidget(intro);
    _host = new HSelect(QStringLiteral("Host"), _form);
    _host->setObjectName(QStringLiteral("hostSelect"));
    connect(_host, &HSelect::changed, this,
            [this](const QVariant& value) { _controller->chooseHost(value.toString().toStdString()); });
    form->addWidget(_host);
    _switch = new HCheckbox(QStringLiteral("Sign in to this host with this key from now on"), _form);
    _switch->setObjectName(QStringLiteral("switchCheckbox"));
    // Checkbox changes go straight to the controller, whose changed signal then re-renders the
    // form.
    connect(_switch, &HCheckbox::changed, _controller, &InstallKeyController::setSwitchToKey);
    form->addWidget(_switch);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    _cancel = new HButton(QStringLiteral("Cancel"), HButtonVariant::ghost, _form);
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    row->addWidget(_cancel);
    _install = new HButton(QStringLiteral("Install key"), HButtonVariant::primary, _form);
    _install->setObjectName(QStringLiteral("installButton"));
    _install->setOnPressed([this] { _controller->install(); });
    row->addWidget(_install);
    form->addLayout(row);
    column->addWidget(_form);

    connect(_controller, &InstallKeyController::changed, this, &InstallKeyForm::_render);
    // Rendering once here shows the starting state before any signal arrives.
    _render();
}

void InstallKeyForm::_render() {
    const auto& s = _controller->state();
    // A missing public key hides both the done view and the form, whatever done says.
    const bool noKey = !_controller->hasPublicKey();
    _noPublicKey->setVisible(noKey);
    _doneView->setVisible(!noKey && s.done);
    _form->setVisible(!noKey && !s.done);
    // doneTitle looks the host's name up among the current candidates.
    if (s.done) {
        _done->setTitle(_controller->doneTitle());
        _done->setMessage(_controller->doneMessage());
    }
    _failure->setVisible(s.failure.has_value());
    if (s.failure) _failure->setMessage(*s.failure);

    // The host list is rebuilt on every render, so host changes reported by the hosts provider
    // show up at once.
    QList<HSelectItem> items;
    for (const VaultItem& item : _controller->candidates()) {
        const auto* host = item.as<HostPayload>();
        // host is never null here, because installCandidates keeps only items with a HostPayload.
        items.append({QString::fromStdString(item.id), QString::fromStdString(host->name_) +
                                                           QStringLiteral("  \u00b7  ") +
                                                           QString::fromStdString(host->target())});
    }
    _host->setItems(items);
    _host->setHint(items.isEmpty() ? QStringLiteral("No SSH hosts in the vault yet")
                                   : QStringLiteral("Choose a host"));
    // The selection is reapplied from the state every time, and is empty until a host is chosen.
    _host->setValue(s.hostId ? QVariant(QString::fromStdString(*s.hostId)) : QVariant());
    _host->setError(s.hostError);
    _host->setEnabled(!s.busy);
    _switch->setValue(s.switchToKey);
    _switch->setEnabled(!s.busy);
    // While busy, Cancel gets an empty handler, so it does nothing until the install ends.
    _cancel->setOnPressed(s.busy ? std::function<void()>() : [this] { closeInstallSheetOf(this); });
    _install->setLoading(s.busy);
}

}  // namespace halvo
