#pragma once
// The root: "Opening Halvo" while the vault starts, then the gate. The start-up calls run
// once the first frame is painted, after the root has taken the data folder's lock; a second
// copy on the same folder, like a failed bootstrap, shows its sentence and "Try again".
#include "core/state/provider.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;

namespace halvo {

class AuthGate;
class DataFolderLock;
class StartingScreen;
class StartFailedScreen;

class HalvoRoot : public QWidget {
    Q_OBJECT
  public:
    explicit HalvoRoot(ProviderContainer& container, QWidget* parent = nullptr);
    ~HalvoRoot() override;

    // Whatever the root shows now: the starting screen, the failure, or the gate.
    QWidget* current() const;
    AuthGate* gate() const { return _gate; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _render();
    void _startUp();
    bool _holdFolder();
    void _bootstrap();
    QCoro::Task<void> _run(std::function<void()> done);

    ProviderContainer& _container;
    QStackedLayout* _stack;
    StartingScreen* _starting;
    StartFailedScreen* _failed;
    AuthGate* _gate = nullptr;
    bool _started = false;
    bool _prefsStarted = false;
    // The data folder, held from the start for as long as the root lives.
    std::unique_ptr<DataFolderLock> _folderLock;
    bool _bootstrapping = false;
    std::optional<QString> _failure;
};

}  // namespace halvo
