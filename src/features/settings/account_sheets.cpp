/*
 * Builds the settings sheets for exporting and importing a backup, changing the master password
 * and deleting the account. Each public show function opens an HSheet whose builder creates one
 * form widget. The form creates its controller as a child, forwards field edits and button presses
 * to it, and redraws itself in _render whenever observe reports a controller change, so the
 * controller's state alone decides errors, busy and failure. When the controller emits done, the
 * form closes its sheet with true and, for backup and password change, shows a success snack on
 * the context widget. Import first asks for a path and reads the file as UTF-8 before any sheet
 * opens.
 */
#include "features/settings/account_sheets.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_banner.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_sheet.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/text_styles.h"
#include "features/common/action.h"
#include "features/common/file_dialogs.h"
#include "features/settings/account_forms.h"
#include "features/settings/settings_parts.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace halvo {

namespace {

// Width handed to openHSheet by every show function below.
constexpr int kSheetWidth = 480;

// Builds a masked text field; the object name set here is the only thing that tells the sheets'
// fields apart by name.
HTextField* secretField(const QString& label, const QString& name, QWidget* parent) {
    auto* field = new HTextField(label, parent);
    field->setObjectName(name);
    field->setSecret(true);
    return field;
}

// The banner starts hidden with an empty message; each form's _render shows it and fills the
// message only while the controller's state holds a failure. The dismiss callback goes to the
// banner, so closing it is left to the controller.
HBanner* failureBanner(const QString& title, const QString& name, std::function<void()> dismiss,
                       QWidget* parent) {
    auto* banner = new HBanner(QString(), HTone::danger, parent);
    banner->setObjectName(name);
    banner->setTitle(title);
    banner->setOnDismiss(std::move(dismiss));
    banner->hide();
    return banner;
}

// Closes first and snacks second; the snack is skipped when the context widget was destroyed while
// the operation ran, and the close is skipped when `form` is no longer inside a sheet.
void closeThenSnack(QWidget* form, QPointer<QWidget> context, const QString& message) {
    if (HSheet* sheet = HSheet::of(form)) sheet->closeWith(true);
    if (context) showHSnack(context, message, HTone::success);
}

// --- backup

class BackupForm : public QWidget {
  public:
    // `text` is empty for export and holds the file's text for import; the controller's
    // exporting() then fixes which mode this form builds.
    BackupForm(ProviderContainer& container, QWidget* context, std::optional<QString> text)
        : _context(context) {
        setObjectName(QStringLiteral("backupForm"));
        // The saver may run after the context widget is gone; the QPointer then hands
        // saveChosenFile a null parent instead of a dangling one.
        QPointer<QWidget> where(context);
        // The container is captured by pointer, so it has to outlive this form and its controller.
        ProviderContainer* box = &container;
        BackupSaver saver = [box, where](QString name, QByteArray bytes) {
            return saveChosenFile(*box, where.data(), std::move(name), std::move(bytes));
        };
        // Parented to the form, so the controller is destroyed with it.
        _controller =
            new BackupController(container.read(vaultProvider), std::move(text), std::move(saver), this);
        // Read once: the widgets below are chosen for one mode and never rebuilt.
        const bool exporting = _controller->exporting();
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(16);
        auto* info = new HBanner(
            exporting
                ? QStringLiteral("The file holds every host, credential, key, and snippet. This password is "
                                 "not stored anywhere, and without it the backup cannot be opened.")
                : QStringLiteral("Items in the backup replace the same items here. Items that are only "
                                 "here stay as they are."),
            HTone::info, this);
        layout->addWidget(info);
        _failure = failureBanner(
            exporting ? QStringLiteral("Backup was not exported") : QStringLiteral("Backup was not imported"),
            QStringLiteral("backupFailure"), [this] { _controller->dismissFailure(); }, this);
        layout->addWidget(_failure);
        _password = secretField(QStringLiteral("Backup password"), QStringLiteral("backupPassword"), this);
        _password->setAutofocus(true);
        if (exporting) _password->setSupportingText(QStringLiteral("At least 10 characters."));
        layout->addWidget(_password);
        connect(_password, &HTextField::changed, _controller, &BackupController::setPassword);
        // Export needs the password twice and submits on Enter only in the repeat field; import
        // has a single field, which submits on Enter itself.
        if (exporting) {
            _repeat =
                secretField(QStringLiteral("Backup password again"), QStringLiteral("backupRepeat"), this);
            layout->addWidget(_repeat);
            connect(_repeat, &HTextField::changed, _controller, &BackupController::setRepeat);
            connect(_repeat, &HTextField::submitted, _controller, &BackupController::submit);
        } else {
            connect(_password, &HTextField::submitted, _controller, &BackupController::submit);
        }
        _cancel = new HButton(QStringLiteral("Cancel"), HButtonVariant::ghost, this);
        _cancel->setObjectName(QStringLiteral("backupCancel"));
        _main = new HButton(exporting ? QStringLiteral("Export") : QStringLiteral("Import"),
                            HButtonVariant::primary, this);
        _main->setObjectName(QStringLiteral("backupSubmit"));
        _main->setLoadingLabel(exporting ? QStringLiteral("Encrypting") : QStringLiteral("Decrypting"));
        // The press always reaches submit; unlike the delete form, the controller alone decides
        // whether a submit goes ahead.
        _main->setOnPressed([this] { _controller->submit(); });
        layout->addWidget(buttonRow({_cancel, _main}, this));
        // The success message comes from the controller, so export and import can word it
        // differently.
        connect(_controller, &BackupController::done, this,
                [this](const QString& message) { closeThenSnack(this, _context, message); });
        observe(*_controller, this, [this] { _render(); });
    }

  private:
    // Mirrors the controller's state onto the widgets; every call rewrites every widget, so the
    // order of state changes does not matter.
    void _render() {
        const auto& s = _controller->state();
        _failure->setVisible(s.failure.has_value());
        if (s.failure) _failure->setMessage(*s.failure);
        _password->setError(s.passwordError);
        _password->setEnabled(!s.busy);
        // _repeat exists only in export mode.
        if (_repeat) {
            _repeat->setError(s.repeatError);
            _repeat->setEnabled(!s.busy);
        }
        _main->setLoading(s.busy);
        // While busy, Cancel gets an empty handler, so the sheet cannot be closed from it in the
        // middle of encrypting or decrypting; the handler comes back once busy ends.
        if (s.busy)
            _cancel->setOnPressed({});
        else
            _cancel->setOnPressed([this] {
                if (HSheet* sheet = HSheet::of(this)) sheet->closeWith(false);
            });
    }

    // Weak pointer: the context widget can be destroyed before done arrives.
    QPointer<QWidget> _context;
    BackupController* _controller;
    HBanner* _failure;
    HTextField* _password;
    // Stays null in import mode; _render checks it before use.
    HTextField* _repeat = nullptr;
    HButton* _cancel;
    HButton* _main;
};

// --- change master password

class ChangePasswordForm : public QWidget {
  public:
    // Same pattern as the backup form, with three password fields, a strength caption under the
    // new one and a fixed success message.
    ChangePasswordForm(ProviderContainer& container, QWidget* context) : _context(context) {
        setObjectName(QStringLiteral("changePasswordForm"));
        _controller = new ChangePasswordController(container.read(vaultProvider), this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(16);
        layout->addWidget(
            new HBanner(QStringLiteral("Other devices are signed out and have to sign in again with "
                                       "the new password. Items stay exactly as they are."),
                        HTone::info, this));
        _failure = failureBanner(
            QStringLiteral("Password was not changed"), QStringLiteral("changeFailure"),
            [this] { _controller->dismissFailure(); }, this);
        layout->addWidget(_failure);
        _current =
            secretField(QStringLiteral("Current master password"), QStringLiteral("currentPassword"), this);
        _current->setAutofocus(true);
        layout->addWidget(_current);
        _fresh = secretField(QStringLiteral("New master password"), QStringLiteral("newPassword"), this);
        _fresh->setSupportingText(QStringLiteral("At least 10 characters."));
        layout->addWidget(_fresh);
        // Starts with no text; _render fills it from the controller's copy of the new password.
        _caption = new HText(QString(), TextStyles::caption, &HalvoColors::textMuted, this);
        _caption->setObjectName(QStringLiteral("strengthCaption"));
        _caption->setFlow(HText::Flow::wrap);
        layout->addWidget(_caption);
        _repeat =
            secretField(QStringLiteral("New master password again"), QStringLiteral("repeatPassword"), this);
        layout->addWidget(_repeat);
        connect(_current, &HTextField::changed, _controller, &ChangePasswordController::setCurrent);
        connect(_fresh, &HTextField::changed, _controller, &ChangePasswordController::setFresh);
        connect(_repeat, &HTextField::changed, _controller, &ChangePasswordController::setRepeat);
        // Only the last field submits on Enter, so the first two fields cannot send a half-filled
        // form.
        connect(_repeat, &HTextField::submitted, _controller, &ChangePasswordController::submit);
        _cancel = new HButton(QStringLiteral("Cancel"), HButtonVariant::ghost, this);
        _cancel->setObjectName(QStringLiteral("changeCancel"));
        _main = new HButton(QStringLiteral("Change password"), HButtonVariant::primary, this);
        _main->setObjectName(QStringLiteral("changeSubmit"));
        _main->setLoadingLabel(QStringLiteral("Re-wrapping the vault key"));
        _main->setOnPressed([this] { _controller->submit(); });
        layout->addWidget(buttonRow({_cancel, _main}, this));
        connect(_controller, &ChangePasswordController::done, this,
                [this] { closeThenSnack(this, _context, QStringLiteral("Master password changed")); });
        observe(*_controller, this, [this] { _render(); });
    }

  private:
    void _render() {
        const auto& s = _controller->state();
        _failure->setVisible(s.failure.has_value());
        if (s.failure) _failure->setMessage(*s.failure);
        _current->setError(s.currentError);
        _fresh->setError(s.freshError);
        _repeat->setError(s.repeatError);
        _caption->setText(strengthCaption(s.fresh));
        // Hidden while the new password is empty, so no caption shows before typing starts.
        _caption->setVisible(!s.fresh.isEmpty());
        // All three fields are locked together while the vault key is re-wrapped.
        for (HTextField* field : {_current, _fresh, _repeat}) field->setEnabled(!s.busy);
        _main->setLoading(s.busy);
        if (s.busy)
            _cancel->setOnPressed({});
        else
            _cancel->setOnPressed([this] {
                if (HSheet* sheet = HSheet::of(this)) sheet->closeWith(false);
            });
    }

    QPointer<QWidget> _context;
    ChangePasswordController* _controller;
    HBanner* _failure;
    HTextField *_current, *_fresh, *_repeat;
    HText* _caption;
    HButton* _cancel;
    HButton* _main;
};

// --- delete account

class DeleteAccountForm : public QWidget {
  public:
    // Unlike the other forms it takes no context and shows no snack; it keeps the vault itself to
    // count the items the warning names.
    explicit DeleteAccountForm(ProviderContainer& container) : _vault(container.read(vaultProvider)) {
        setObjectName(QStringLiteral("deleteAccountForm"));
        _controller = new DeleteAccountController(_vault, this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(16);
        // The warning's message stays empty until _render writes the item count into it.
        _warning = new HBanner(QString(), HTone::danger, this);
        _warning->setObjectName(QStringLiteral("eraseWarning"));
        _warning->setTitle(QStringLiteral("This cannot be undone"));
        layout->addWidget(_warning);
        _failure = failureBanner(
            QStringLiteral("Account was not deleted"), QStringLiteral("deleteFailure"),
            [this] { _controller->dismissFailure(); }, this);
        layout->addWidget(_failure);
        _password = secretField(QStringLiteral("Master password"), QStringLiteral("deletePassword"), this);
        _password->setAutofocus(true);
        _password->setSupportingText(QStringLiteral("Confirms this is you before anything is removed."));
        layout->addWidget(_password);
        connect(_password, &HTextField::changed, _controller, &DeleteAccountController::setPassword);
        _tick = new HCheckbox(QStringLiteral("Erase this account and everything in it."), this);
        _tick->setObjectName(QStringLiteral("deleteConfirm"));
        // The box's value is written back from the state in _render, so the controller's confirmed
        // flag is what the box shows.
        connect(_tick, &HCheckbox::changed, _controller, &DeleteAccountController::setConfirmed);
        layout->addWidget(_tick);
        _cancel = new HButton(QStringLiteral("Cancel"), HButtonVariant::ghost, this);
        _cancel->setObjectName(QStringLiteral("deleteCancel"));
        // No press handler yet; _render installs one only while the controller allows a submit.
        _main = new HButton(QStringLiteral("Delete account"), HButtonVariant::danger, this);
        _main->setObjectName(QStringLiteral("deleteSubmit"));
        _main->setLoadingLabel(QStringLiteral("Deleting"));
        layout->addWidget(buttonRow({_cancel, _main}, this));
        connect(_controller, &DeleteAccountController::done, this, [this] {
            if (HSheet* sheet = HSheet::of(this)) sheet->closeWith(true);
        });
        observe(*_controller, this, [this] { _render(); });
        // The vault can change while the sheet is open; redrawing then keeps the item count in the
        // warning current.
        connect(&_vault, &VaultRepository::changed, this, [this] { _render(); });
    }

  private:
    void _render() {
        const auto& s = _controller->state();
        // Counts only the vault's live items.
        _warning->setMessage(eraseWarning(int(_vault.state().live().size())));
        _failure->setVisible(s.failure.has_value());
        if (s.failure) _failure->setMessage(*s.failure);
        _password->setEnabled(!s.busy);
        _tick->setValue(s.confirmed);
        _tick->setEnabled(!s.busy);
        _main->setLoading(s.busy);
        // When canSubmit is false the button gets an empty handler, so a press does nothing.
        if (_controller->canSubmit())
            _main->setOnPressed([this] { _controller->submit(); });
        else
            _main->setOnPressed({});
        if (s.busy)
            _cancel->setOnPressed({});
        else
            _cancel->setOnPressed([this] {
                if (HSheet* sheet = HSheet::of(this)) sheet->closeWith(false);
            });
    }

    // Held by reference: the vault has to outlive this form.
    VaultRepository& _vault;
    DeleteAccountController* _controller;
    HBanner* _warning;
    HBanner* _failure;
    HTextField* _password;
    HCheckbox* _tick;
    HButton* _cancel;
    HButton* _main;
};

}  // namespace

// Decodes the whole buffer and rejects it if any byte sequence was not valid UTF-8; an empty
// buffer gives an empty text, not nothing.
std::optional<QString> utf8Text(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// The builder captures the container by pointer, so the container has to outlive the sheet.
HSheet* showExportBackupSheet(ProviderContainer& container, QWidget* context) {
    ProviderContainer* box = &container;
    return openHSheet(
        context, QStringLiteral("Export a backup"),
        [box, context](HSheet&) -> QWidget* { return new BackupForm(*box, context, std::nullopt); }, {},
        kSheetWidth);
}

// Nothing opens until the path dialog answers; a failed or cancelled dialog ends silently, while
// an unreadable or non-UTF-8 file gets a danger snack.
void showImportBackupSheet(ProviderContainer& container, QWidget* context) {
    ProviderContainer* box = &container;
    startAction(context, pickOpenPath(container, context),
                [box, context](ActionOutcome<std::optional<QString>> asked) {
                    // The outer optional is empty when the action gave no value, the inner one
                    // when no path was chosen; both become "no path" here.
                    const std::optional<QString> path = asked.value.value_or(std::nullopt);
                    if (!path) return;
                    QFile file(*path);
                    std::optional<QString> text;
                    // A file that fails to open leaves `text` empty, so it gets the same snack as
                    // non-UTF-8 content; the whole file is read into memory.
                    if (file.open(QIODevice::ReadOnly)) text = utf8Text(file.readAll());
                    if (!text) {
                        showHSnack(context, QStringLiteral("This file is not a Halvo backup."),
                                   HTone::danger);
                        return;
                    }
                    // Only the file name, without its folder, goes into the sheet title.
                    showImportBackupSheetFor(*box, context, QFileInfo(*path).fileName(), *text);
                });
}

HSheet* showImportBackupSheetFor(ProviderContainer& container, QWidget* context, const QString& fileName,
                                 const QString& text) {
    ProviderContainer* box = &container;
    // The text is captured by value, so the caller's copy need not outlive the sheet.
    return openHSheet(
        context, QStringLiteral("Import ") + fileName,
        [box, context, text](HSheet&) -> QWidget* { return new BackupForm(*box, context, text); }, {},
        kSheetWidth);
}

HSheet* showChangePasswordSheet(ProviderContainer& container, QWidget* context) {
    ProviderContainer* box = &container;
    return openHSheet(
        context, QStringLiteral("Change master password"),
        [box, context](HSheet&) -> QWidget* { return new ChangePasswordForm(*box, context); }, {},
        kSheetWidth);
}

HSheet* showDeleteAccountSheet(ProviderContainer& container, QWidget* context) {
    ProviderContainer* box = &container;
    return openHSheet(
        context, QStringLiteral("Delete account"),
        [box](HSheet&) -> QWidget* { return new DeleteAccountForm(*box); }, {}, kSheetWidth);
}

}  // namespace halvo
