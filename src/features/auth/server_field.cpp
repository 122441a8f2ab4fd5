#include "features/auth/server_field.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/halvo_theme.h"
#include "features/auth/form_parts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace halvo {

ServerField::ServerField(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _controller(container.read(vaultProvider)) {
    setObjectName(QStringLiteral("serverField"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _open = makeButton(QStringLiteral("Change sync server"), ButtonKind::ghost, false,
                       QStringLiteral("changeServerButton"), this);
    connect(_open, &QPushButton::clicked, &_controller, &ServerFieldController::open);
    layout->addWidget(_open, 0, Qt::AlignHCenter);

    _editor = new QWidget(this);
    auto* editor = new QVBoxLayout(_editor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(0);
    auto* divider = new QFrame(_editor);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(HalvoTheme::colors(parent).border.name()));
    editor->addSpacing(16);
    editor->addWidget(divider);
    editor->addSpacing(15);
    _field = new FormField(QStringLiteral("Sync server"), QStringLiteral("serverUrlField"), _editor);
    _field->setHint(kDefaultServerUrl);
    _field->setHelp(QStringLiteral("Point this at your own server to keep sync self-hosted."));
    _field->setMonospace(true);
    _field->edit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    connect(_field->edit(), &QLineEdit::textEdited, &_controller, &ServerFieldController::setText);
    connect(_field->edit(), &QLineEdit::returnPressed, &_controller, &ServerFieldController::save);
    editor->addWidget(_field);
    _notice = new FormBanner(FormBanner::Tone::success, QStringLiteral("serverNotice"), {}, _editor);
    editor->addSpacing(12);
    editor->addWidget(_notice);
    editor->addSpacing(12);
    auto* row = new QHBoxLayout;
    row->addStretch();
    _cancel = makeButton(QStringLiteral("Cancel"), ButtonKind::ghost, false,
                         QStringLiteral("serverCancelButton"), _editor);
    _save = makeButton(QStringLiteral("Save"), ButtonKind::secondary, false,
                       QStringLiteral("serverSaveButton"), _editor);
    connect(_cancel, &QPushButton::clicked, &_controller, &ServerFieldController::cancel);
    connect(_save, &QPushButton::clicked, &_controller, &ServerFieldController::save);
    row->addWidget(_cancel);
    row->addSpacing(8);
    row->addWidget(_save);
    editor->addLayout(row);
    layout->addWidget(_editor);
    observe(_controller, this, &ServerField::_render);
}

void ServerField::_render() {
    const auto& s = _controller.state();
    _open->setVisible(!s.editing);
    _editor->setVisible(s.editing);
    _field->setText(s.text);
    _field->setError(s.error);
    _field->edit()->setEnabled(!s.busy);
    _notice->setVisible(s.notice.has_value());
    if (s.notice) _notice->setContent({}, *s.notice);
    _cancel->setEnabled(!s.busy);
    _save->setText(s.busy ? QStringLiteral("Saving") : QStringLiteral("Save"));
    _save->setEnabled(!s.busy);
}

}  // namespace halvo
