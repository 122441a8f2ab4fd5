#pragma once
// "Change sync server": the collapsed button, or the address editor with its notice.
#include "core/state/provider.h"
#include "features/auth/server_field_controller.h"

#include <QWidget>

class QPushButton;

namespace halvo {

class FormBanner;
class FormField;

class ServerField : public QWidget {
    Q_OBJECT
  public:
    explicit ServerField(ProviderContainer& container, QWidget* parent = nullptr);
    ServerFieldController& controller() { return _controller; }

  private:
    void _render();

    ServerFieldController _controller;
    QPushButton* _open;
    QWidget* _editor;
    FormField* _field;
    FormBanner* _notice;
    QPushButton* _cancel;
    QPushButton* _save;
};

}  // namespace halvo
