#include "features/auth/server_field_controller.h"

#include "core/async/async.h"
#include "core/errors/user_message.h"

#include <QPointer>

namespace halvo {

ServerFieldController::ServerFieldController(VaultRepository& vault, QObject* parent)
    : QObject(parent), _vault(vault) {}

void ServerFieldController::open() {
    _state.text = _vault.state().serverUrl;
    _state.editing = true;
    _emit();
}

void ServerFieldController::cancel() {
    if (_state.busy) return;
    _state.editing = false;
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
    launch(this, _save(_state.text));
}

QCoro::Task<void> ServerFieldController::_save(QString text) {
    QPointer<ServerFieldController> self(this);
    std::optional<QString> error;
    try {
        auto store = _vault.setServerUrl(std::move(text));
        co_await store;
    } catch (...) {
        error = userMessageFor(std::current_exception());
    }
    if (!self) co_return;
    if (error)
        _state.error = error;
    else
        _state.notice = QStringLiteral("Server address updated.");
    _state.busy = false;
    _emit();
}

}  // namespace halvo
