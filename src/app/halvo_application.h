#pragma once
// The application object: Qt's event delivery with the framework-error hook around it,
// and the other two hooks that send every uncaught failure to recordError.
#include <QApplication>

namespace halvo {

class HalvoApplication : public QApplication {
    Q_OBJECT
  public:
    HalvoApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// The launcher's hook for background work nobody handled, and std::terminate's.
void installErrorHooks();

}  // namespace halvo
