#include "features/sessions/sftp_session_view.h"

#include "core/files/local_file_source.h"
#include "core/files/sftp_file_source.h"
#include "core/state/observe.h"
#include "design/components/h_progress.h"
#include "features/files/sftp_view.h"
#include "features/sessions/session_manager.h"

#include <QPointer>
#include <QVBoxLayout>

namespace halvo {

namespace {

// Waits for the session's SFTP client, then holds the view over it; a new client (after a
// reconnect) gets a new view.
class SftpSessionView : public QWidget {
  public:
    SftpSessionView(ProviderContainer& container, std::string sessionId, QWidget* parent)
        : QWidget(parent), _container(container), _id(std::move(sessionId)) {
        setObjectName(QStringLiteral("sftpSession"));
        _layout = new QVBoxLayout(this);
        _layout->setContentsMargins(0, 0, 0, 0);
        _ring = new QWidget(this);
        auto* ringLayout = new QVBoxLayout(_ring);
        auto* ring = new HProgress(QString(), std::nullopt, _ring);
        ring->setObjectName(QStringLiteral("sftpConnecting"));
        ring->setFixedWidth(200);
        ringLayout->addWidget(ring, 0, Qt::AlignCenter);
        _layout->addWidget(_ring);
        observe(_container.read(sessionManagerProvider), this, [this] { _render(); });
    }

  private:
    void _render() {
        SessionManager& manager = _container.read(sessionManagerProvider);
        const auto state = manager.byId(_id);
        // Only a connected session has a client to show; a lost one keeps it until reconnected.
        SftpClient* client =
            state && state->phase == SessionPhase::connected ? manager.sftpFor(_id) : nullptr;
        if (client == _client) return;
        _client = client;
        if (_remote) _remote->detach();  // transfers still running must not reach the old client
        _remote.reset();
        if (_view) {
            _view->hide();
            _view->deleteLater();
        }
        _view = nullptr;
        _ring->setVisible(!client);
        if (!client) return;
        _remote = std::make_shared<SftpFileSource>(client, state->title);
        _view = new SftpView(_container, std::make_shared<LocalFileSource>(), _remote, this);
        _layout->addWidget(_view);
    }

    ProviderContainer& _container;
    std::string _id;
    QVBoxLayout* _layout;
    QWidget* _ring;
    SftpClient* _client = nullptr;
    std::shared_ptr<SftpFileSource> _remote;
    QPointer<SftpView> _view;
};

}  // namespace

QWidget* createSftpView(ProviderContainer& container, const std::string& sessionId, QWidget* parent) {
    return new SftpSessionView(container, sessionId, parent);
}

}  // namespace halvo
