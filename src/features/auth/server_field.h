#pragma once
// "Change sync server": the collapsed button, or the address editor with its notice.
#include "core/state/provider.h"
#include "features/auth/server_field_controller.h"

#include <QWidget>

namespace halvo {

class HBanner;
class HButton;
class HTextField;

class ServerField : public QWidget {
    Q_OBJECT
  public:
    explicit ServerField(ProviderContainer& container, QWidget* parent = nullptr);
    ServerFieldController& controller() { return _controller; }

  private:
    void _render();

    ServerFieldController _controller;
    HButton* _open;
    QWidget* _editor;
    HTextField* _field;
    QWidget* _noticeGap;
    HBanner* _notice;
    HButton* _cancel;
    HButton* _save;
    bool _wasEditing = false;
    bool _wasBusy = false;
    bool _focusBeforeBusy = false;
};

}  // namespace halvo
