/*
 * Makes the shared pieces of the host editor's form: a digits-only validator, a two-column row,
 * and text fields tied to one QString of the controller's draft. A field made by text() starts
 * from the draft's value, writes each edit straight back through its pointer-to-member, saves on
 * Return, and is recorded with every input passed to add() so setEnabled can switch them all at
 * once while a save runs.
 */
#include "features/hosts/host_form.h"

#include "design/components/h_text_field.h"

#include <QHBoxLayout>
#include <QRegularExpressionValidator>

namespace halvo {

const QValidator* digitsValidator(QObject* parent) {
    // The pattern accepts zero to five digits, so the field may be emptied while typing; it limits
    // length only, not the numeric range.
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), parent);
}

QWidget* hostFormRow(QWidget* parent, QWidget* wide, QWidget* narrow, int wideStretch, int narrowStretch) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Both widgets keep their tops aligned, so a field that grows an error or supporting line does
    // not shift its neighbour.
    layout->addWidget(wide, wideStretch, Qt::AlignTop);
    layout->addWidget(narrow, narrowStretch, Qt::AlignTop);
    return row;
}

HTextField* HostForm::text(QWidget* owner, const char* objectName, const QString& label,
                           QString HostDraft::*member) {
    auto* field = new HTextField(label, owner);
    field->setObjectName(QLatin1String(objectName));
    field->setText(_controller.draft().*member);
    // The lambdas copy this pointer rather than capturing the HostForm, and their context is
    // `owner`, so Qt drops the connections once `owner` is destroyed.
    HostEditorController* controller = &_controller;
    QObject::connect(field, &HTextField::changed, owner,
                     [controller, member](const QString& text) { controller->draft().*member = text; });
    QObject::connect(field, &HTextField::submitted, owner, [controller] { controller->save(); });
    _inputs.push_back(field);
    return field;
}

void HostForm::setEnabled(bool enabled) const {
    for (QWidget* input : _inputs) input->setEnabled(enabled);
}

}  // namespace halvo
