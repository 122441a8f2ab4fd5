#include "app/halvo_root.h"

#include "app/auth_gate.h"
#include "app/first_frame_mark.h"
#include "app/starting_screen.h"
#include "core/async/async.h"
#include "core/errors/error_recorder.h"
#include "core/errors/user_message.h"
#include "core/state/observe.h"
#include "core/storage/data_folder_lock.h"
#include "core/storage/local_store.h"
#include "core/vault/vault_providers.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/terminal_prefs.h"

#include <QDebug>
#include <QEvent>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>

namespace halvo {

namespace {

// What stops the start is usually the data folder: say so, in the store's own sentence.
QString startFailureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const StorageFailure& failure) {
        return failure.message();
    } catch (...) {
        return userMessageFor(error);
    }
}

}  // namespace

HalvoRoot::HalvoRoot(ProviderContainer& container, QWidget* parent) : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("halvoRoot"));
    _stack = new QStackedLayout(this);
    _starting =
        new StartingScreen(this, [this] { return _container.read(vaultProvider).waitingForKeyring(); });
    _failed = new StartFailedScreen([this] { _startUp(); }, this);
    _stack->addWidget(_starting);
    _stack->addWidget(_failed);
    _starting->installEventFilter(this);
    markFirstFrame(_starting, "starting");
    markFirstFrame(_failed, "start-failed");
    // The session manager lives from the first frame as long as the root.
    _container.read(sessionManagerProvider);
    observe(_container.read(vaultProvider), this, &HalvoRoot::_render);
}

HalvoRoot::~HalvoRoot() = default;

QWidget* HalvoRoot::current() const {
    return _stack->currentWidget();
}

bool HalvoRoot::eventFilter(QObject* watched, QEvent* event) {
    // The start-up calls wait for the first painted frame, so "Opening Halvo" shows at once.
    if (watched == _starting && event->type() == QEvent::Paint && !_started) {
        _started = true;
        QTimer::singleShot(0, this, &HalvoRoot::_startUp);
    }
    return QWidget::eventFilter(watched, event);
}

void HalvoRoot::_startUp() {
    // A second copy on the same data folder stops here, before anything reads or writes there.
    if (!_holdFolder()) return;
    // None waits for another; a failed preference load leaves the defaults in force. The
    // theme mode is not among them: the window's theme read it before the first screen.
    _bootstrap();
    if (_prefsStarted) return;
    _prefsStarted = true;
    launch(this, _container.read(terminalPrefsProvider).load());
}

bool HalvoRoot::_holdFolder() {
    if (_folderLock) return true;
    const QString configured = vaultProviderOptions().dataFolder;
    const QString folder = configured.isEmpty() ? LocalStore::defaultDataFolder() : configured;
    DataFolderLock::Outcome outcome = DataFolderLock::Outcome::unusable;
    _folderLock = DataFolderLock::take(folder, outcome);
    // A folder where no lock can be made is the start's to report, in its own words.
    if (outcome != DataFolderLock::Outcome::taken) return true;
    qWarning().noquote() << kAlreadyRunningSentence;
    _failure = kAlreadyRunningSentence;
    _render();
    return false;
}

void HalvoRoot::_bootstrap() {
    if (_bootstrapping) return;
    _bootstrapping = true;
    _render();
    QPointer<HalvoRoot> self(this);
    auto done = [self] {
        if (!self) return;
        self->_bootstrapping = false;
        self->_failure.reset();
        self->_render();
    };
    auto failed = [self](std::exception_ptr error) {
        recordError(error, {});
        if (!self) return;
        self->_bootstrapping = false;
        self->_failure = startFailureMessage(error);
        self->_render();
    };
    launch(this, _run(std::move(done)), std::move(failed));
}

QCoro::Task<void> HalvoRoot::_run(std::function<void()> done) {
    markStartupStep("bootstrap");
    auto task = _container.read(vaultProvider).bootstrap();
    co_await task;
    markStartupStep("bootstrapped");
    done();
}

void HalvoRoot::_render() {
    const VaultStatus status = _container.read(vaultProvider).state().status;
    if (_failure) {
        _failed->render(*_failure, _bootstrapping);
        _stack->setCurrentWidget(_failed);
        return;
    }
    if (status == VaultStatus::starting) {
        _stack->setCurrentWidget(_starting);
        return;
    }
    if (!_gate) {
        _gate = new AuthGate(_container, this);
        _stack->addWidget(_gate);
    }
    _stack->setCurrentWidget(_gate);
}

}  // namespace halvo
