/*
 * Builds the collapsible sync-server editor: a ghost button that opens it, and an editor holding
 * the URL field, a notice banner, and Cancel and Save buttons. A ServerFieldController taken from
 * the vault provider drives it all. Field edits, Enter and the buttons call the controller. Its
 * changed signal runs _render, which sets every widget from the state and keeps _wasBusy and
 * _wasEditing. Those two flags let it act only on transitions: giving focus back after a save, and
 * scrolling the newly opened editor into view.
 */
#include "features/auth/server_field.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_banner.h"
#include "design/components/h_divider.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "features/auth/auth_scaffold.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace halvo {

ServerField::ServerField(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _controller(container.read(vaultProvider)) {
    setObjectName(QStringLiteral("serverField"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _open = smallButton(
        QStringLiteral("Change sync server"), HButtonVariant::ghost, QStringLiteral("changeServerButton"),
        [this] { _controller.open(); }, this);
    layout->addWidget(_open, 0, Qt::AlignHCenter);

    _editor = new QWidget(this);
    auto* editor = new QVBoxLayout(_editor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(0);
    auto* divider = new HDivider(_editor);
    editor->addSpacing(16);
    editor->addWidget(divider);
    editor->addSpacing(15);
    _field = new HTextField(QStringLiteral("Sync server"), _editor);
    _field->setObjectName(QStringLiteral("serverUrlField"));
    _field->setHint(kDefaultServerUrl);
    _field->setSupportingText(QStringLiteral("Point this at your own server to keep sync self-hosted."));
    _field->setMono(true);
    _field->setKeyboardType(HKeyboardType::url);
    connect(_field, &HTextField::changed, &_controller, &ServerFieldController::setText);
    connect(_field, &HTextField::submitted, &_controller, &ServerFieldController::save);
    editor->addWidget(_field);
    _noticeGap = gap(12, _editor);
    editor->addWidget(_noticeGap);
    _notice = new HBanner(QString(), HTone::success, _editor);
    _notice->setObjectName(QStringLiteral("serverNotice"));
    _notice->hide();
    editor->addWidget(_notice);
    editor->addSpacing(12);
    auto* row = new QHBoxLayout;
    row->addStretch();
    _cancel = smallButton(
        QStringLiteral("Cancel"), HButtonVariant::ghost, QStringLiteral("serverCancelButton"),
        [this] { _controller.cancel(); }, _editor);
    _save = smallButton(
        QStringLiteral("Save"), HButtonVariant::secondary, QStringLiteral("serverSaveButton"),
        [this] { _controller.save(); }, _editor);
    row->addWidget(_cancel);
    row->addSpacing(8);
    row->addWidget(_save);
    editor->addLayout(row);
    layout->addWidget(_editor);
    observe(_controller, this, &ServerField::_render);
}

void ServerField::_render() {
    const auto& s = _controller.state();
    // Saving disables the field, which drops its focus: it comes back when the save ends.
    if (s.busy && !_wasBusy) _focusBeforeBusy = _editor->isAncestorOf(QApplication::focusWidget());
    _open->setVisible(!s.editing);
    _editor->setVisible(s.editing);
    setFieldText(_field, s.text);
    _field->setError(s.error.value_or(QString()));
    _field->setEnabled(!s.busy);
    _notice->setVisible(s.notice.has_value());
    _noticeGap->setVisible(s.notice.has_value());
    if (s.notice) _notice->setMessage(*s.notice);
    setPressable(_cancel, !s.busy, [this] { _controller.cancel(); });
    _save->setLoading(s.busy);
    // Focus returns only if it was inside the editor when the save began and the editor is still
    // open.
    if (_wasBusy && !s.busy && s.editing && _focusBeforeBusy)
        _field->editor()->setFocus(Qt::OtherFocusReason);
    // The opened editor may reach below the window: the page scrolls to its buttons.
    if (s.editing && !_wasEditing)
        QTimer::singleShot(0, _save, [save = _save] {
            // Walks up to the nearest AuthScaffold. Without one, nothing scrolls.
            for (QWidget* w = save->parentWidget(); w; w = w->parentWidget())
                if (auto* page = qobject_cast<AuthScaffold*>(w)) return page->bringIntoView(save);
        });
    // Both flags are updated last, so the next render sees this one's values.
    _wasEditing = s.editing;
    _wasBusy = s.busy;
}

}  // namespace halvo
