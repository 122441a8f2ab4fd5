#pragma once
// The host editor's "more options": the jump host and the proxy, agent forwarding,
// keepalive, environment, start folder and command, the mosh-server path and notes.
#include "core/state/provider.h"
#include "features/hosts/host_form.h"

#include <QWidget>

namespace halvo {

class HCheckbox;
class HSelect;
class HTextField;

class HostAdvancedSection : public QWidget {
    Q_OBJECT
  public:
    HostAdvancedSection(ProviderContainer& container, HostForm& form, QWidget* parent);

    void render();
    // The hosts of the vault to connect through.
    void renderSelects();

  private:
    ProviderContainer& _container;
    HostEditorController& _controller;
    HTextField *_proxyHost, *_proxyPort, *_proxyUser, *_proxyPassword, *_keepAlive, *_environment,
        *_initialPath, *_startup, *_moshServer, *_notes;
    HSelect *_jump, *_proxyKind;
    QWidget* _proxyRows;
    HCheckbox* _forwardAgent;
};

}  // namespace halvo
