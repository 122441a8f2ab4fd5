// A serial line backed by a pseudo-terminal, as a virtual machine's serial console or a
// socat pair is, opened through the same path the application takes. This program links
// no ioctl stand-in: the pty refuses modem control as it does for the application.
#include "core/channels/serial_channel.h"

#include "support/run_task.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace halvo;
using namespace halvo::test;

namespace {

// socat's two pty ends; the test holds the far one.
class PtyPair {
  public:
    PtyPair() {
        _socat.setProgram(QStringLiteral("socat"));
        _socat.setArguments({QStringLiteral("pty,raw,echo=0,link=") + _dir.filePath(QStringLiteral("near")),
                             QStringLiteral("pty,raw,echo=0,link=") + _dir.filePath(QStringLiteral("far"))});
        _socat.start();
    }
    ~PtyPair() {
        if (_far >= 0) ::close(_far);
        _socat.kill();
        _socat.waitForFinished(5000);
    }
    bool ready() {
        const bool linked = waitUntil(
            [&] {
                return QFileInfo::exists(_dir.filePath(QStringLiteral("near"))) &&
                       QFileInfo::exists(_dir.filePath(QStringLiteral("far")));
            },
            std::chrono::seconds(30));
        if (!linked) return false;
        _far = ::open(QFile::encodeName(far()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return _far >= 0;
    }
    QString near() const { return QFileInfo(_dir.filePath(QStringLiteral("near"))).canonicalFilePath(); }
    QString far() const { return QFileInfo(_dir.filePath(QStringLiteral("far"))).canonicalFilePath(); }
    void send(const QByteArray& bytes) {
        ASSERT_EQ(::write(_far, bytes.constData(), bytes.size()), bytes.size());
    }
    QByteArray received() {
        char buffer[4096];
        const ssize_t n = ::read(_far, buffer, sizeof buffer);
        if (n > 0) _in += QByteArray(buffer, int(n));
        return _in;
    }

  private:
    QTemporaryDir _dir;
    QProcess _socat;
    int _far = -1;
    QByteArray _in;
};

}  // namespace

TEST(PtySerialLine, OpensWithoutModemControlAndCarriesBothWays) {
    PtyPair pair;
    ASSERT_TRUE(pair.ready()) << "socat did not make its pty pair";
    // What the serial library trips over: the line has no modem-control lines.
    {
        const int fd = ::open(QFile::encodeName(pair.near()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        int lines = 0;
        EXPECT_NE(::ioctl(fd, TIOCMGET, &lines), 0) << "this pty answers modem control: nothing to show";
        ::close(fd);
    }
    SerialSettings settings;
    settings.device = pair.near().toStdString();
    settings.baudRate = 9600;
    std::unique_ptr<SerialChannel> channel;
    try {
        channel = runTask(SerialChannel::open(settings));
    } catch (const SerialFailure& f) {
        FAIL() << f.message().toStdString();
    }
    QByteArray output;
    QObject::connect(channel.get(), &TerminalChannel::output, channel.get(),
                     [&](const QByteArray& chunk) { output += chunk; });
    channel->startOutput();

    pair.send("login: ");
    EXPECT_TRUE(waitUntil([&] { return output.contains("login: "); }, std::chrono::seconds(20)))
        << "the device's bytes never arrived; got " << output.toStdString();
    channel->write("root\r");
    EXPECT_TRUE(waitUntil([&] { return pair.received().contains("root\r"); }, std::chrono::seconds(20)))
        << "the typed bytes never reached the device";

    bool ended = false;
    QObject::connect(channel.get(), &TerminalChannel::ended, channel.get(),
                     [&](const ChannelEnd&) { ended = true; });
    channel->close();
    EXPECT_TRUE(ended);
}

TEST(PtySerialLine, ASettingTheLineCannotTakeIsRefusedWithItsName) {
    PtyPair pair;
    ASSERT_TRUE(pair.ready()) << "socat did not make its pty pair";
    SerialSettings settings;
    settings.device = pair.near().toStdString();
    settings.baudRate = 12345;
    try {
        runTask(SerialChannel::open(settings));
        ADD_FAILURE() << "opened at a speed a terminal line does not have";
    } catch (const SerialFailure& f) {
        EXPECT_TRUE(f.message().startsWith(pair.near() + QStringLiteral(" refused 12345 8N1.")))
            << f.message().toStdString();
    }
}
