// Our SFTP client against OpenSSH's `sftp -b`, the same private sshd: upload and download of
// a 200 MiB file, best of three, on loopback and through a relay that holds every byte 5 ms
// in each direction (where a transfer that waits for each reply falls behind). Each run
// starts from nothing on both sides: connect, public-key sign-in, start SFTP, transfer, close.
#include "bench_support.h"

#include "core/files/local_file_source.h"
#include "core/files/sftp_file_source.h"
#include "core/ssh/sftp_client.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

using namespace halvo;
using namespace halvo::bench;
using namespace halvo::test;

namespace {

// Each run moves this many bytes (200 MiB), and record() warns when a transfer reports any other
// count.
constexpr qint64 kFileBytes = 200LL * 1024 * 1024;
constexpr int kRuns = 3;
// The delay is added once per direction, so a request and its reply together wait at least 10 ms
// more than on loopback.
constexpr auto kDelay = std::chrono::milliseconds(5);

// Forwards loopback connections to a port, holding every byte for a while in each direction.
class DelayRelay {
  public:
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
    // accept thread starts at once, so a connection made right after construction is served.
    DelayRelay(int target, std::chrono::milliseconds delay) : _target(target), _delay(delay) {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        ::bind(_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(_listener, 8);
        socklen_t len = sizeof a;
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        _threads.emplace_back([this] { accept(); });
    }
    // Shutting the listener down makes the blocked accept() fail, which ends its loop. The joins
    // then wait for every relayed connection to end in both directions.
    ~DelayRelay() {
        ::shutdown(_listener, SHUT_RDWR);
        for (auto& t : _threads) t.join();
        ::close(_listener);
    }
    int port() const { return _port; }

  private:
    // One direction of one connection: the reading thread appends chunks stamped with their
    // arrival time, and the writing thread takes them in order, woken by the condition variable.
    struct Pipe {
        std::mutex m;
        std::condition_variable cv;
        std::deque<std::pair<std::chrono::steady_clock::time_point, QByteArray>> chunks;  // empty: end
    };

    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    // Each accepted client gets its own connection to the target and four threads: a reader and a
    // writer for each direction, joined by two Pipes. The Pipes are shared_ptrs captured by value,
    // so each lives as long as the threads that use it.
    void accept() {
        for (;;) {
            const int client = ::accept(_listener, nullptr, nullptr);
            if (client < 0) return;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = loopback(_target);
            ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
            // Nagle's algorithm is off on both sockets, so small SFTP messages leave as soon as
            // they are sent and the only added wait is the fixed delay.
            for (int fd : {client, server}) {
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            }
            auto up = std::make_shared<Pipe>(), down = std::make_shared<Pipe>();
            _threads.emplace_back([=] { read(client, *up); });
            _threads.emplace_back([=, this] { write(*up, server); });
            _threads.emplace_back([=] { read(server, *down); });
            _threads.emplace_back([=, this] { write(*down, client); });
        }
    }

    // Reads up to 256 KiB at a time. On end of stream or an error, recv returns 0 or less, and the
    // chunk is cut to empty and queued as the end marker before the thread stops.
    static void read(int from, Pipe& p) {
        for (;;) {
            QByteArray chunk(256 * 1024, Qt::Uninitialized);
            const ssize_t n = ::recv(from, chunk.data(), chunk.size(), 0);
            chunk.resize(n > 0 ? n : 0);
            {
                std::lock_guard lock(p.m);
                p.chunks.emplace_back(std::chrono::steady_clock::now(), chunk);
            }
            p.cv.notify_one();
            if (n <= 0) return;
        }
    }

    // Each chunk is held from its own arrival, not from the previous send, so the delays overlap.
    // Chunks arriving at 0 and 1 ms leave at 5 and 6 ms: every byte lags 5 ms, but throughput is
    // kept.
    void write(Pipe& p, int to) const {
        for (;;) {
            std::unique_lock lock(p.m);
            p.cv.wait(lock, [&] { return !p.chunks.empty(); });
            auto [arrived, chunk] = std::move(p.chunks.front());
            p.chunks.pop_front();
            // The lock is released before sleeping, so the reader can keep queueing during the
            // wait.
            lock.unlock();
            std::this_thread::sleep_until(arrived + _delay);
            if (chunk.isEmpty()) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            // send may take only part of the chunk, hence the loop. With MSG_NOSIGNAL, a closed
            // peer gives an error rather than SIGPIPE, and the thread stops.
            for (qsizetype off = 0; off < chunk.size();) {
                const ssize_t n = ::send(to, chunk.constData() + off, chunk.size() - off, MSG_NOSIGNAL);
                if (n <= 0) return;
                off += n;
            }
        }
    }

    int _target, _port = 0, _listener = -1;
    std::chrono::milliseconds _delay;
    std::vector<std::thread> _threads;  // joined at the end; accept() adds while it runs
};

SshdServer* g_sshd = nullptr;
DelayRelay* g_relay = nullptr;
QString g_source;     // read by both directions: uploaded from here, downloaded from here
QString g_remoteDir;  // uploads land here, written by the session user
QString g_copy;       // downloads land here
// These are the slots of g_best, one per measured transfer kind; the last entry, rates, is their
// count.
enum Rate { oursUp, sftpUp, matchedUp, oursDown, sftpDown, matchedDown, sourcesUp, sourcesDown, rates };
// Indexed first by the benchmark argument (0 or 1), then by Rate. Every entry starts at 0 and only
// grows, in record().
double g_best[2][rates] = {};  // MB/s, on loopback and through the relay

int portFor(const benchmark::State& state) {
    return state.range(0) ? g_relay->port() : g_sshd->port();
}

// Reports s as the iteration's manual time and keeps the highest rate seen for this link and kind,
// so the summary shows the best of kRuns.
void record(benchmark::State& state, Rate which, double s, qint64 bytes) {
    state.SetIterationTime(s);
    if (bytes != kFileBytes) std::fprintf(stderr, "transferred %lld bytes\n", static_cast<long long>(bytes));
    double& best = g_best[state.range(0)][which];
    best = std::max(best, mebibytesPerSecond(bytes, s));
}

void runOurs(benchmark::State& state, bool upload) {
    SshConnectRequest request = signInRequest(*g_sshd);
    request.port = portFor(state);
    for (auto _ : state) {
        QElapsedTimer clock;
        // The clock starts before connect, so setup and close are counted, as they are for the
        // sftp process.
        clock.start();
        auto connect = SshService::connect(request);
        auto connection = awaitTask(std::move(connect));
        auto open = connection->sftp();
        SftpClient* sftp = awaitTask(std::move(open));
        auto transfer =
            upload ? sftp->upload(g_source, g_remoteDir + "/ours") : sftp->download(g_source, g_copy);
        const std::uint64_t bytes = awaitTask(std::move(transfer));
        connection->close();
        record(state, upload ? oursUp : oursDown, seconds(clock), static_cast<qint64>(bytes));
    }
}

// Through the file sources, as the files view copies: a read on one piped into a write on the
// other, with progress reported.
void runSources(benchmark::State& state, bool upload) {
    SshConnectRequest request = signInRequest(*g_sshd);
    request.port = portFor(state);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto connect = SshService::connect(request);
        auto connection = awaitTask(std::move(connect));
        auto open = connection->sftp();
        SftpClient* sftp = awaitTask(std::move(open));
        LocalFileSource local;
        SftpFileSource remote(sftp, QStringLiteral("bench"));
        // An upload reads the local file and writes through SFTP; a download does the reverse,
        // reading g_source as the remote path.
        FileSource& from = upload ? static_cast<FileSource&>(local) : remote;
        FileSource& to = upload ? static_cast<FileSource&>(remote) : local;
        // The progress callback leaves the last reported count here, and that count is recorded as
        // the size. If no progress is ever reported, 0 is recorded along with a warning.
        std::int64_t written = 0;
        auto reading = from.read(g_source);
        auto chunks = awaitTask(std::move(reading));
        auto writing = to.write(upload ? g_remoteDir + "/sources" : g_copy, *chunks,
                                [&written](std::int64_t n) { written = n; });
        awaitTask(std::move(writing));
        // The chunk stream is released before the connection is closed.
        chunks.reset();
        connection->close();
        record(state, upload ? sourcesUp : sourcesDown, seconds(clock), written);
    }
}

// options go before the fixture's ssh options: an empty list gives plain sftp -b, and
// kOurAlgorithms gives the matched runs.
void runSftp(benchmark::State& state, bool upload, const QStringList& options, Rate which) {
    const QString target = upload ? g_remoteDir + "/sftp" : g_copy;
    QTemporaryDir dir;
    const QString batch = dir.filePath("batch");
    QFile f(batch);
    f.open(QIODevice::WriteOnly);
    // The batch holds one line: put into g_remoteDir/sftp for an upload, or get into g_copy for a
    // download.
    f.write(((upload ? "put " : "get ") + g_source + " " + target + "\n").toUtf8());
    f.close();
    // The fixture's ssh options end in "-l user host"; sftp spells the port -P and takes user@host.
    QStringList args = options + g_sshd->sshClientArgs(g_sshd->keys().ed25519Path, portFor(state));
    // For example, "-p N -l user host" becomes "-P N -b batch user@host": the two takeLast calls
    // take host and then user, and removeLast drops "-l".
    args[args.indexOf("-p")] = QStringLiteral("-P");
    const QString host = args.takeLast(), user = args.takeLast();
    args.removeLast();
    args << "-b" << batch << user + "@" + host;
    for (auto _ : state) {
        // The target is removed first, so the size read after the run counts only this run's
        // bytes.
        QFile::remove(target);
        QProcess sftp;
        sftp.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        sftp.start(QStringLiteral("sftp"), args);
        sftp.waitForFinished(-1);
        const double s = seconds(clock);
        if (sftp.exitStatus() != QProcess::NormalExit || sftp.exitCode() != 0)
            std::fprintf(stderr, "sftp failed: %s\n", sftp.readAllStandardError().constData());
        // sftp reports no byte count, so the size of the target on disk is used.
        record(state, which, s, QFileInfo(target).size());
    }
}

void BM_SourcesUpload(benchmark::State& state) {
    runSources(state, true);
}
void BM_SourcesDownload(benchmark::State& state) {
    runSources(state, false);
}
void BM_OursUpload(benchmark::State& state) {
    runOurs(state, true);
}
void BM_SftpUpload(benchmark::State& state) {
    runSftp(state, true, {}, sftpUp);
}
void BM_SftpMatchedUpload(benchmark::State& state) {
    runSftp(state, true, kOurAlgorithms, matchedUp);
}
void BM_OursDownload(benchmark::State& state) {
    runOurs(state, false);
}
void BM_SftpDownload(benchmark::State& state) {
    runSftp(state, false, {}, sftpDown);
}
void BM_SftpMatchedDownload(benchmark::State& state) {
    runSftp(state, false, kOurAlgorithms, matchedDown);
}

}  // namespace

// Argument: 0 on loopback, 1 through the relay.
BENCHMARK(BM_SftpUpload)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);
BENCHMARK(BM_SftpMatchedUpload)
    ->UseManualTime()
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->Arg(1);
BENCHMARK(BM_OursUpload)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);
BENCHMARK(BM_SftpDownload)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);
BENCHMARK(BM_SftpMatchedDownload)
    ->UseManualTime()
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->Arg(1);
BENCHMARK(BM_OursDownload)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);
BENCHMARK(BM_SourcesUpload)
    ->UseManualTime()
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->Arg(1);
BENCHMARK(BM_SourcesDownload)
    ->UseManualTime()
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->Arg(1);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SshdServer sshd;
    g_sshd = &sshd;
    DelayRelay relay(sshd.port(), kDelay);
    g_relay = &relay;
    QTemporaryDir remote;
    // 0x7777 sets every read, write and execute flag of QFileDevice::Permission, so the session
    // user can create the uploaded files.
    QFile::setPermissions(remote.path(), QFile::Permissions(0x7777));
    g_remoteDir = remote.path();
    g_source = temporaryFile("halvo-sftp-bench");
    g_copy = temporaryFile("halvo-sftp-bench-copy");
    makeFile(g_source, kFileBytes);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QFile::remove(g_source);
    QFile::remove(g_copy);
    // Link 0 is loopback and link 1 the relay. Each ratio divides our rate by sftp's: 320 MB/s
    // against 400 gives 0.80.
    for (int link = 0; link < 2; ++link) {
        const double* b = g_best[link];
        for (const auto& [name, ours, sftp, matched] :
             {std::tuple{"upload", b[oursUp], b[sftpUp], b[matchedUp]},
              std::tuple{"download", b[oursDown], b[sftpDown], b[matchedDown]}}) {
            std::printf(
                "%s, %s, %lld bytes, best of %d: ours %.0f MB/s, sftp -b %.0f MB/s (ratio %.2f, target >= "
                "0.80), sftp -b with our algorithms %.0f MB/s (ratio %.2f)\n",
                link ? "5 ms each way" : "loopback", name, static_cast<long long>(kFileBytes), kRuns, ours,
                sftp, ours / sftp, matched, ours / matched);
        }
        // The file-source rates are compared with plain sftp -b, not with the matched runs.
        std::printf(
            "%s, through the file sources: upload %.0f MB/s (ratio to sftp -b %.2f), download %.0f MB/s "
            "(ratio %.2f)\n",
            link ? "5 ms each way" : "loopback", b[sourcesUp], b[sourcesUp] / b[sftpUp], b[sourcesDown],
            b[sourcesDown] / b[sftpDown]);
    }
    return 0;
}
