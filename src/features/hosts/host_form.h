#pragma once
// What the host editor and its sections share: the controller they edit, the inputs a
// save in progress disables, and the small pieces their fields are made of.
#include "features/hosts/host_editor_controller.h"

#include <QString>

#include <vector>

class QObject;
class QValidator;
class QWidget;

namespace halvo {

class HTextField;

// Between the parts of a choice's label: "Deploy user  ·  deploy".
inline const QString kHostFormJoin = QStringLiteral("  ·  ");

// Digits only, paste included.
const QValidator* digitsValidator(QObject* parent);

// The wide and the narrow widget side by side, their tops aligned.
QWidget* hostFormRow(QWidget* parent, QWidget* wide, QWidget* narrow, int wideStretch = 3,
                     int narrowStretch = 1);

class HostForm {
  public:
    explicit HostForm(HostEditorController& controller) : _controller(controller) {}

    HostEditorController& controller() const { return _controller; }
    // A one-line or longer field on a text of the draft; Return in it is the form's "done".
    HTextField* text(QWidget* owner, const char* objectName, const QString& label,
                     QString HostDraft::*member);
    // Another input that a save in progress disables.
    void add(QWidget* input) { _inputs.push_back(input); }
    // Every input, in the order they were made.
    void setEnabled(bool enabled) const;

  private:
    HostEditorController& _controller;
    std::vector<QWidget*> _inputs;
};

}  // namespace halvo
