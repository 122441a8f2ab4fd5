/*
 * Keeps the sync-server editor's draft, mode and messages, and writes the address through the
 * vault. Each mutator changes State and then emits changed so the view can redraw. open fills the
 * draft from the vault. save marks the editor busy, clears old messages and starts the vault call;
 * its callback reports back only if the editor is still open.
 */
#include "features/auth/server_field_controller.h"

#include "features/common/action.h"

namespace halvo {

ServerFieldController::ServerFieldController(VaultRepository& vault, QObject* parent)
    : QObject(parent), _vault(vault) {}

void ServerFieldController::open() {
    _state.text = _vault.state().serverUrl;
    _state.editing = true;
    _emit();
}

void ServerFieldController::cancel() {
    // A running save keeps the editor open until its call ends.
    if (_state.busy) return;
    _state.editing = false;
    _emit();
}

void ServerFieldController::collapse() {
    _state.editing = false;
    _state.error.reset();
    _state.notice.reset();
    _emit();
}

void ServerFieldController::setText(const QString& text) {
    if (_state.text == text) return;
    _state.text = text;
    _emit();
}

void ServerFieldController::save() {
    if (_state.busy) return;
    _state.busy = true;
    _state.error.reset();
    _state.notice.reset();
    _emit();
    startAction(this, _vault.setServerUrl(_state.text), [this](ActionOutcome<> end) {
        // Said only while the editor is open: a field collapsed meanwhile stays as it is.
        if (end.failure && _state.editing)
            _state.error = end.failure;
        else if (!end.failure && _state.editing)
            _state.notice = QStringLiteral("Server address updated.");
        _state.busy = false;
        _emit();
    });
}

}  // namespace halvo
