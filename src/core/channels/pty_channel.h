#pragma once
// A local process on a pseudo-terminal as a terminal channel: the local shell and the
// mosh client.
#include "core/channels/pty_process.h"
#include "core/channels/transport_channel.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

namespace halvo {

using EnvironmentEntries = QList<std::pair<QString, QString>>;

// The program and start folder of the local shell, from an environment lookup.
// Windows: COMSPEC or "cmd.exe". Elsewhere: SHELL, the account's login shell, or
// "/bin/sh". The folder is HOME, else USERPROFILE, else empty (the working directory).
struct LocalShellPlan {
    QString program;
    QString folder;
};
LocalShellPlan localShellPlan(const std::function<QString(const char*)>& env, bool windows);

class PtyChannel final : public TransportChannel<PtyProcess> {
    Q_OBJECT
  public:
    // The process gets this application's environment with TERM=xterm-256color and
    // COLORTERM=truecolor, then `environment` on top. Throws PtyFailure when the
    // program cannot be started.
    static std::unique_ptr<PtyChannel> start(const QString& executable, int cols, int rows,
                                             const QStringList& arguments = {},
                                             const EnvironmentEntries& environment = {},
                                             const QString& workingDirectory = {});
    static std::unique_ptr<PtyChannel> localShell(int cols, int rows);

    // The environment start() gives the process: `base` ("NAME=value" entries) with the
    // terminal entries and then `extra` set on top, in that order of precedence.
    static QStringList processEnvironment(const QStringList& base, const EnvironmentEntries& extra);

    ~PtyChannel() override;

  protected:
    void closeTransport() override;

  private:
    explicit PtyChannel(std::unique_ptr<PtyProcess> process);
};

}  // namespace halvo
