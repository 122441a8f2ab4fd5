/*
 * Starts real OpenSSH, ssh-agent, microsocks and tinyproxy processes for tests, each detached with
 * its output logged or discarded, and polls until it answers. SshdServer first makes sure the
 * session user exists, then fills a temporary folder with host keys, client keys from makeKeys,
 * authorized_keys and a CA, writes an sshd_config for two free loopback ports and waits until both
 * accept. runProgram and readText throw on any failure, so a failed ssh-keygen or missing file
 * aborts the constructor. Every destructor ends its process through stopProcess.
 */
#include "support/sshd_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace halvo::test {

namespace {

// Throws only when the file cannot be opened. The permissions are set after closing, so until then
// the file has the default mode; the default argument is owner read and write only.
void writeFile(const QString& path, const QByteArray& bytes,
               QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes);
    f.close();
    f.setPermissions(perms);
}

// Throws instead of returning empty text, so a missing key or certificate file stops the fixture's
// construction.
std::string readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll().toStdString();
}

// Uses a fresh socket for each try; true means something on the loopback port accepted the
// connection.
bool canConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Polls up to 500 times at 10 ms, about 5 s. A failing kill(pid, 0) means the process has gone, so
// it stops early; a pid of 0 or less skips that check. Either way the result is an exception
// naming `what`.
void waitForPort(int port, qint64 pid, const char* what) {
    for (int i = 0; i < 500; ++i) {
        if (canConnect(port)) return;
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error(std::string(what) + " did not start");
}

// Standard output and error go to the same log file, or to the null device. The process outlives
// the QProcess object, so the returned pid is the only handle and must reach stopProcess.
qint64 startDetached(const QString& program, const QStringList& args, const QString& logPath = {}) {
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (!logPath.isEmpty()) {
        p.setStandardOutputFile(logPath);
        p.setStandardErrorFile(logPath);
    } else {
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
    }
    qint64 pid = 0;
    if (!p.startDetached(&pid)) throw std::runtime_error("cannot start " + program.toStdString());
    return pid;
}

// Sends SIGCONT first, so a process stopped with SIGSTOP can act on SIGTERM. It then waits up to
// 200 × 10 ms = 2 s and sends SIGKILL in every case.
void stopProcess(qint64 pid) {
    if (pid <= 0) return;
    ::kill(static_cast<pid_t>(pid), SIGCONT);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    for (int i = 0; i < 200 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i) {
        // Detached children are reparented; a zombie still answers kill(0), so stop waiting early.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // The state letter follows the ") " that closes the command name in /proc/<pid>/stat; "Z"
        // marks a zombie.
        if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// The dedicated session user: root's profile on these machines is slow, and sshd refuses
// password sign-in for root anyway. Created once; its password is set each run.
void ensureTestUser() {
    // Runs once per test process. If the lambda throws, std::call_once leaves the flag unset, so a
    // later SshdServer tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        const QByteArray name = SshdServer::userName().toUtf8();
        // useradd's exit code is ignored; the second getpwnam lookup decides whether the user
        // exists.
        if (!::getpwnam(name.constData())) {
            QProcess::execute(QStringLiteral("useradd"),
                              {QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                               QStringLiteral("/nonexistent"), QStringLiteral("--shell"),
                               QStringLiteral("/bin/sh"), SshdServer::userName()});
        }
        if (!::getpwnam(name.constData())) throw std::runtime_error("cannot create the test user");
        // A home without a profile, so sessions start fast and print nothing of their own.
        QProcess::execute(QStringLiteral("usermod"),
                          {QStringLiteral("--home"), QStringLiteral("/tmp"), SshdServer::userName()});
        // chpasswd reads "user:password" lines on standard input. runProgram throws if it exits
        // non-zero.
        runProgram(
            QStringLiteral("chpasswd"), {},
            SshdServer::userName().toUtf8() + ":" + QByteArray::fromStdString(SshdServer::password()) + "\n");
        // sshd drops privileges into this folder.
        QDir().mkpath(QStringLiteral("/run/sshd"));
    });
}

// Every key is made without a passphrase (-N ""), and each name is written under `dir`.
std::shared_ptr<SshdTestKeys> makeKeys(const QString& dir) {
    auto k = std::make_shared<SshdTestKeys>();
    k->dir = dir;
    // Removes old files first so ssh-keygen never finds an existing file to overwrite.
    auto gen = [&](const QString& name, QStringList extra) {
        const QString path = dir + "/" + name;
        QFile::remove(path);
        QFile::remove(path + ".pub");
        runProgram(QStringLiteral("ssh-keygen"), QStringList{"-q", "-N", "", "-C", name, "-f", path} + extra);
        return path;
    };
    k->ed25519Path = gen("id_ed25519", {"-t", "ed25519"});
    k->rsaPath = gen("id_rsa", {"-t", "rsa", "-b", "2048"});
    k->ecdsaPath = gen("id_ecdsa", {"-t", "ecdsa", "-b", "256"});
    k->passphrase = "correct horse";
    // Made without a passphrase, then re-encrypted below: -P gives the old (empty) passphrase and
    // -N the new one.
    gen("id_encrypted", {"-t", "ed25519"});
    runProgram(QStringLiteral("ssh-keygen"), {"-q", "-p", "-N", QString::fromStdString(k->passphrase), "-P",
                                              "", "-f", dir + "/id_encrypted"});
    gen("id_pem_rsa", {"-t", "rsa", "-b", "2048", "-m", "PEM"});
    gen("id_pem_ecdsa", {"-t", "ecdsa", "-b", "384", "-m", "PEM"});
    gen("id_cert", {"-t", "ed25519"});
    // id_unauthorized, like id_cert, is left out of authorized_keys in the constructor, so the
    // server refuses it; id_cert gets in only through the CA.
    gen("id_unauthorized", {"-t", "ed25519"});
    gen("ca", {"-t", "ed25519"});
    // Signs id_cert.pub with the CA as identity "halvo-test-cert" for the test user's principal,
    // valid from five minutes ago to an hour ahead. ssh-keygen writes id_cert-cert.pub, read
    // below.
    runProgram(QStringLiteral("ssh-keygen"), {"-q", "-s", dir + "/ca", "-I", "halvo-test-cert", "-n",
                                              SshdServer::userName(), "-V", "-5m:+1h", dir + "/id_cert.pub"});
    k->ed25519 = readText(k->ed25519Path);
    k->rsa = readText(k->rsaPath);
    k->ecdsa = readText(k->ecdsaPath);
    k->encrypted = readText(dir + "/id_encrypted");
    k->pemRsa = readText(dir + "/id_pem_rsa");
    k->pemEcdsa = readText(dir + "/id_pem_ecdsa");
    k->certKey = readText(dir + "/id_cert");
    k->unauthorized = readText(dir + "/id_unauthorized");
    k->certificate = readText(dir + "/id_cert-cert.pub");
    k->ed25519Public = readText(k->ed25519Path + ".pub");
    return k;
}

}  // namespace

// Binding port 0 makes the kernel choose a free port, which getsockname reports. The socket is
// closed before returning, so the caller binds the port afresh.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Allows 10 s to start and 30 s to finish. Closing the write channel after the input gives
// programs that read standard input, such as chpasswd, their end of input. A timeout, a crash or a
// non-zero exit throws with the program's standard error.
QString runProgram(const QString& program, const QStringList& arguments, const QByteArray& input) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted(10000)) throw std::runtime_error("cannot run " + program.toStdString());
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        throw std::runtime_error(program.toStdString() +
                                 " failed: " + p.readAllStandardError().toStdString());
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The user must exist before sshd starts, since AllowUsers and the certificate principal name it.
SshdServer::SshdServer(SshdOptions options) : _dir(std::make_unique<QTemporaryDir>()) {
    ensureTestUser();
    const QString d = _dir->path();
    // The session user must be able to read the authorized keys and the CA.
    QFile::setPermissions(
        d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    // One host key per type; hostKeyFingerprint later reads the matching .pub files.
    for (const char* type : {"ed25519", "rsa", "ecdsa"}) {
        runProgram(QStringLiteral("ssh-keygen"),
                   {"-q", "-N", "", "-t", type, "-f", d + "/ssh_host_" + type + "_key"});
    }
    _keys = makeKeys(d);
    QByteArray authorized;
    // Six public keys are authorized; id_cert and id_unauthorized are not.
    for (const char* name :
         {"id_ed25519", "id_rsa", "id_ecdsa", "id_encrypted", "id_pem_rsa", "id_pem_ecdsa"}) {
        authorized += QByteArray::fromStdString(readText(d + "/" + name + ".pub"));
    }
    // Owner read/write, others read, so the session user can read these two files.
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther;
    writeFile(d + "/authorized_keys", authorized, readable);
    QFile::setPermissions(d + "/ca.pub", readable);

    // Index 0 is port() and index 1 is kbdIntPort().
    _ports = {freeLoopbackPort(), freeLoopbackPort()};
    QStringList config = {
        "ListenAddress 127.0.0.1",
        QStringLiteral("Port %1").arg(_ports[0]),
        QStringLiteral("Port %1").arg(_ports[1]),
        "HostKey " + d + "/ssh_host_ed25519_key",
        "HostKey " + d + "/ssh_host_rsa_key",
        "HostKey " + d + "/ssh_host_ecdsa_key",
        "PidFile " + d + "/sshd.pid",
        "AuthorizedKeysFile " + d + "/authorized_keys",
        "TrustedUserCAKeys " + d + "/ca.pub",
        "StrictModes no",
        "UsePAM yes",
        "PasswordAuthentication yes",
        "KbdInteractiveAuthentication yes",
        "PubkeyAuthentication yes",
        "PermitRootLogin no",
        "AllowUsers " + userName(),
        "AcceptEnv LANG",
        "AllowAgentForwarding yes",
        "AllowTcpForwarding yes",
        "PrintMotd no",
        "PrintLastLog no",
        "UseDNS no",
        "MaxStartups 200",
        "MaxSessions 100",
        "MaxAuthTries 30",
        "LogLevel DEBUG1",
        "Subsystem sftp internal-sftp",
    };
    // Extra lines must come before the Match block: in sshd_config, lines after a Match apply only
    // to connections it matches.
    config += options.extraConfig;
    // On the second port only, password sign-in and agent forwarding are turned off.
    config += {QStringLiteral("Match LocalPort %1").arg(_ports[1]), "    PasswordAuthentication no",
               "    AllowAgentForwarding no"};
    writeFile(d + "/sshd_config", config.join('\n').toUtf8() + "\n");
    // -D keeps sshd in the foreground, so the pid stays the listener's. -e sends its log to
    // standard error, which goes to sshd.log for log().
    _pid = startDetached(QStringLiteral("/usr/sbin/sshd"), {"-D", "-e", "-f", d + "/sshd_config"},
                         d + "/sshd.log");
    // Both ports are waited on, since sshd may bind them one after the other.
    waitForPort(_ports[0], _pid, "sshd");
    waitForPort(_ports[1], _pid, "sshd");
}

// Kills the per-connection processes first, then stops the listener.
SshdServer::~SshdServer() {
    signalSessions(SIGKILL);
    stopProcess(_pid);
}

// ssh-keygen -lf prints "bits fingerprint comment (type)". For example, "256 SHA256:abc root@h
// (ED25519)" gives "SHA256:abc".
QString SshdServer::hostKeyFingerprint(const QString& type) const {
    const QString out =
        runProgram(QStringLiteral("ssh-keygen"), {"-lf", _dir->path() + "/ssh_host_" + type + "_key.pub"});
    return out.section(' ', 1, 1);
}

// Empty when the log file cannot be opened.
QString SshdServer::log() const {
    QFile f(_dir->path() + "/sshd.log");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Walks the process tree breadth first. parents grows while it is scanned, so an index loop is
// used; push_back would invalidate iterators. Each pass scans all of /proc for processes whose
// parent is parents[i]. The listener itself is never signalled.
void SshdServer::signalSessions(int signal) const {
    // Per-connection processes are the listener's descendants.
    std::vector<qint64> parents{_pid};
    std::vector<qint64> found;
    for (size_t i = 0; i < parents.size(); ++i) {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric) continue;
            QFile stat("/proc/" + entry + "/stat");
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray text = stat.readAll();
            // The command name may contain spaces or ')', so parsing starts two bytes after the
            // last ')'. For "123 (sshd: x) S 45 …", fields[0] is "S" and fields[1] is the parent
            // pid 45.
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == parents[i]) {
                parents.push_back(pid);
                found.push_back(pid);
            }
        }
    }
    for (qint64 pid : found) ::kill(static_cast<pid_t>(pid), signal);
}

// -F /dev/null ignores user config. Host keys are neither checked nor stored. IdentitiesOnly makes
// ssh offer only the -i key. Login user and host come last.
QStringList SshdServer::sshClientArgs(const QString& identityPath, int port) const {
    return {"-F",
            "/dev/null",
            "-o",
            "BatchMode=yes",
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "UserKnownHostsFile=/dev/null",
            "-o",
            "IdentitiesOnly=yes",
            "-o",
            "LogLevel=ERROR",
            "-i",
            identityPath,
            "-p",
            QString::number(port),
            "-l",
            userName(),
            QString::fromStdString(host())};
}

// -D keeps the agent in the foreground under this pid. The socket file appearing, within about 5
// s, counts as started.
SshAgentProcess::SshAgentProcess() : _dir(std::make_unique<QTemporaryDir>()) {
    _socket = _dir->path() + "/agent.sock";
    _pid = startDetached(QStringLiteral("ssh-agent"), {"-D", "-a", _socket});
    for (int i = 0; i < 500 && !QFile::exists(_socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!QFile::exists(_socket)) throw std::runtime_error("ssh-agent did not start");
}

// The askpass script appends one line to "asked" each time it runs and exits 1, which declines.
// SSH_ASKPASS_REQUIRE=force makes the agent use it even without a terminal.
SshAgentProcess::SshAgentProcess(Declining) : _dir(std::make_unique<QTemporaryDir>()) {
    _socket = _dir->path() + "/agent.sock";
    const QString askpass = _dir->path() + "/decline";
    writeFile(askpass,
              QStringLiteral("#!/bin/sh\necho asked >> '%1/asked'\nexit 1\n").arg(_dir->path()).toUtf8(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SSH_ASKPASS"), askpass);
    env.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    p.setProcessEnvironment(env);
    p.setProgram(QStringLiteral("ssh-agent"));
    p.setArguments({"-D", "-a", _socket});
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    if (!p.startDetached(&_pid)) throw std::runtime_error("cannot start ssh-agent");
    for (int i = 0; i < 500 && !QFile::exists(_socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!QFile::exists(_socket)) throw std::runtime_error("ssh-agent did not start");
}

SshAgentProcess::~SshAgentProcess() {
    stopProcess(_pid);
}

// Each askpass run adds one line, so the line count is the number of declines; 0 if the file was
// never written.
int SshAgentProcess::declined() const {
    QFile f(_dir->path() + "/asked");
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
}

// ssh-add talks to this agent through SSH_AUTH_SOCK in its own environment. -c makes each use of
// the key ask for confirmation. A timeout or non-zero exit throws.
void SshAgentProcess::add(const QString& keyPath, bool confirm) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SSH_AUTH_SOCK"), _socket);
    p.setProcessEnvironment(env);
    QStringList args{"-q"};
    if (confirm) args << "-c";
    p.start(QStringLiteral("ssh-add"), args << keyPath);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) throw std::runtime_error("ssh-add failed");
}

// Changes this test process's environment, which code reading SSH_AUTH_SOCK afterwards and
// programs started later inherit.
void SshAgentProcess::setEnvironment(const QString& socketPath) {
    if (socketPath.isEmpty())
        qunsetenv("SSH_AUTH_SOCK");
    else
        qputenv("SSH_AUTH_SOCK", socketPath.toUtf8());
}

// The port is picked before the start. The -u/-P credentials are the ones username() and
// password() return.
MicrosocksProcess::MicrosocksProcess() : _port(freeLoopbackPort()) {
    _pid = startDetached(QStringLiteral("microsocks"),
                         {"-i", "127.0.0.1", "-p", QString::number(_port), "-u",
                          QString::fromStdString(username()), "-P", QString::fromStdString(password())});
    waitForPort(_port, _pid, "microsocks");
}

MicrosocksProcess::~MicrosocksProcess() {
    stopProcess(_pid);
}

// The folder lets every user read, write and enter it, so tinyproxy can write its log and pid
// files there.
TinyproxyProcess::TinyproxyProcess() : _dir(std::make_unique<QTemporaryDir>()), _port(freeLoopbackPort()) {
    const QString d = _dir->path();
    QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                 QFile::WriteOther | QFile::ExeOther);
    const QStringList config = {
        QStringLiteral("Port %1").arg(_port),
        "Listen 127.0.0.1",
        "Timeout 60",
        "MaxClients 50",
        "Allow 127.0.0.1",
        QStringLiteral("BasicAuth %1 %2")
            .arg(QString::fromStdString(username()), QString::fromStdString(password())),
        "LogLevel Info",
        "LogFile \"" + d + "/tinyproxy.log\"",
        "PidFile \"" + d + "/tinyproxy.pid\"",
    };
    writeFile(d + "/tinyproxy.conf", config.join('\n').toUtf8() + "\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // -d keeps tinyproxy in the foreground, so the pid stays the proxy's for stopProcess.
    _pid = startDetached(QStringLiteral("tinyproxy"), {"-d", "-c", d + "/tinyproxy.conf"});
    waitForPort(_port, _pid, "tinyproxy");
}

TinyproxyProcess::~TinyproxyProcess() {
    stopProcess(_pid);
}

}  // namespace halvo::test
