#pragma once
// The question a session asks when a host key is not pinned yet or differs from the
// pinned one: the fingerprints to compare and the answer. Draws and calls back only.
#include "core/ssh/ssh_service.h"

#include <QBoxLayout>
#include <QWidget>

#include <functional>
#include <vector>

namespace halvo {

class Clipboard;
class HButton;

class HostKeyPanel : public QWidget {
    Q_OBJECT
  public:
    HostKeyPanel(Clipboard& clipboard, HostKeyPrompt prompt, std::function<void()> onAccept,
                 std::function<void()> onCancel, QWidget* parent = nullptr);

    // The host alone on port 22, else host, ":" and the port.
    static QString nameOf(const HostKeyPrompt& prompt);
    // The server's key file that shows the same fingerprint.
    static QString keyFileOf(const std::string& keyType);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QBoxLayout* _buttons = nullptr;
    std::vector<HButton*> _stacked;
    // Each fingerprint box's caption and key type: side by side, or one over the other.
    std::vector<QBoxLayout*> _captions;
};

}  // namespace halvo
