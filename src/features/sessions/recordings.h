#pragma once
// The recordings of this device: starting a recorder, listing, reading, exporting and
// deleting the sealed .halvocast files of the recordings folder.
#include "core/state/provider.h"
#include "core/storage/local_store.h"
#include "features/sessions/session_recorder.h"

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace halvo {

class VaultRepository;

struct RecordingInfo {
    std::string id;
    QString file;
    QString title = QStringLiteral("Session");
    QString subtitle;
    QDateTime startedAt;
    int width = 80;
    int height = 24;
    qint64 size = 0;
};

class Recordings : public Notifier {
    Q_OBJECT
  public:
    Recordings(VaultRepository& vault, QString dataFolder, QObject* parent = nullptr);

    // A change counter: grows with every start and deletion.
    int state() const { return _counter; }
    QString folder() const;

    // A recorder whose header is written, or none when the vault is not unlocked or the
    // header could not be written.
    QCoro::Task<std::shared_ptr<SessionRecorder>> start(int columns, int rows, QString subtitle,
                                                        QString title);
    QCoro::Task<std::vector<RecordingInfo>> list();
    // The output events (seconds, text) in file order, up to the first frame that does not open.
    QCoro::Task<std::vector<std::pair<double, std::string>>> events(RecordingInfo info);
    // Plain asciicast version 2: the header, then the output and resize events.
    QCoro::Task<std::string> exportCast(RecordingInfo info);
    // A recording still being written is closed first, so nothing writes it again.
    QCoro::Task<void> deleteRecording(RecordingInfo info);
    QCoro::Task<void> deleteAll();

  private:
    QCoro::Task<QString> _dir();
    QCoro::Task<std::vector<Json>> _frames(QString file, std::string id);
    void _bump();

    VaultRepository& _vault;
    LocalStore _store;
    int _counter = 0;
    std::map<std::string, std::weak_ptr<SessionRecorder>> _live;
};

extern const Provider<Recordings> recordingsProvider;

}  // namespace halvo
