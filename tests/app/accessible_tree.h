#pragma once
// What assistive technology sees of the programs on a display: the tree their accessibility
// bridges publish on the accessibility bus (AT-SPI), read so that a test finds a widget by
// its accessible name and presses it where it is on the screen, not at a fixed point.
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace halvo::test {

struct AccessibleNode {
    QString name;
    QString role;  // as AT-SPI names it: "push button", "text", "check box"...
    QRect screen;  // where it lies on the screen
};

class AccessibilityBus {
  public:
    // For the programs on X display `display` that use the session bus at `sessionBus`.
    AccessibilityBus(QString display, QString sessionBus);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // Starts the bus launcher and waits until it gives the bus's address; throws
    // std::runtime_error when it is not installed or does not answer.
    void start();
    bool started() const { return !_address.isEmpty(); }

    // Every node that shows (has a place on the screen), in tree order.
    std::vector<AccessibleNode> shownNodes() const;

  private:
    QString _display;
    QString _sessionBus;
    QString _address;
    QTemporaryDir _runtime;
    std::unique_ptr<QProcess> _launcher;
};

}  // namespace halvo::test
