#pragma once
// A process on a new pseudo-terminal: forkpty on Linux, a pseudo-console on Windows.
// Output, input, resize and the exit are delivered on the event loop of the thread
// that started it.
#include "core/errors/failure.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace halvo {

// The program could not be started; detail holds the system's reason.
class PtyFailure : public Failure {
  public:
    using Failure::Failure;
};

struct PtyStartOptions {
    QString executable;  // a path, or a name looked up on PATH
    QStringList arguments;
    QStringList environment;   // the whole environment, "NAME=value" each
    QString workingDirectory;  // empty: the application's working directory
    int cols = 80;
    int rows = 24;
};

class PtyProcess : public QObject {
    Q_OBJECT
  public:
    // Throws PtyFailure when the program cannot be found, the folder cannot be
    // entered or the program cannot be executed: the failure is known on return.
    static std::unique_ptr<PtyProcess> start(const PtyStartOptions& options);
    ~PtyProcess() override;

    void write(const QByteArray& bytes);
    void resize(int cols, int rows);
    // Paused, no output is taken from the terminal: the reader stops at its limit, the
    // terminal's buffer fills and the program's writes wait. An exit while paused is
    // told after the output read before it, once resumed.
    void setPaused(bool paused);
    // Hangs up: the process gets SIGHUP, and SIGKILL if it is still there shortly after.
    void terminate();
    bool isRunning() const;

  Q_SIGNALS:
    void output(const QByteArray& chunk);
    // After the last output of the process; the code is 128 + signal for a killed process.
    void exited(int exitCode);

  private:
    PtyProcess();
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace halvo
