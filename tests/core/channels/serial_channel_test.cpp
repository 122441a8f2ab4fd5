/*
 * Exercises SerialChannel in three ways. The description helper and the open failures need no
 * port. Fixture tests open the channel on the device of a test port pair, drive the far end
 * through that pair, and watch the channel through a ChannelRecorder. The expected texts are the
 * user-facing sentences, so any change to the channel's wording must be matched here.
 */
#include "core/channels/serial_channel.h"

#include "channel_recorder.h"
#include "support/run_task.h"
#include "support/serial_port_pair.h"

#include <gtest/gtest.h>

using namespace halvo;
using namespace std::chrono_literals;
using halvo::test::ChannelRecorder;
using halvo::test::runTask;

namespace {

// Before main, while the process has one thread: the namespace then holds every
// thread the tests start.
QString g_namespaceReason;
// The result and the reason are kept so SetUp can skip; tests that don't use the fixture never
// look at them.
const bool g_namespace = halvo::test::enterPrivateMountNamespace(&g_namespaceReason);

class SerialChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without the namespace the pair cannot be set up, so the test is skipped rather than
        // failed.
        if (!g_namespace) GTEST_SKIP() << "no private mount namespace: " << g_namespaceReason.toStdString();
        // An assertion failing in SetUp stops the test body from running, and the pair's own error
        // text explains why.
        ASSERT_TRUE(pair.start()) << pair.error().toStdString();
    }
    std::unique_ptr<SerialChannel> open(SerialSettings settings = {}) {
        // Padding the path with spaces makes every default open also check that whitespace around
        // the device name is accepted.
        if (settings.device.empty()) settings.device = "  " + pair.device().toStdString() + " ";
        return runTask(SerialChannel::open(settings));
    }
    test::SerialPortPair pair;
};

// Returns the failure's message and checks that it carries no detail. "(opened)" turns an
// unexpected success into a message mismatch; the opened channel is dropped.
QString openFailure(const SerialSettings& settings) {
    try {
        runTask(SerialChannel::open(settings));
    } catch (const SerialFailure& f) {
        EXPECT_TRUE(f.detail().isEmpty());
        return f.message();
    }
    return QStringLiteral("(opened)");
}

}  // namespace

// Both texts are trimmed before they are compared and joined: "Same" and " Same " collapse to one,
// a null or blank text is left out, and nothing left gives "".
TEST(SerialPortDescription, JoinsTheTextsThatExistOnce) {
    struct Case {
        const char* description;
        const char* manufacturer;
        const char* expected;
    } cases[] = {
        {"FT232R USB UART", "FTDI", "FT232R USB UART  \u00b7  FTDI"},
        {"Same", " Same ", "Same"},
        {nullptr, "FTDI", "FTDI"},
        {"  ", nullptr, ""},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serialPortDescription(c.description, c.manufacturer), QString::fromUtf8(c.expected));
}

TEST(SerialChannel, OpenFailuresNameTheProblem) {
    SerialSettings blank;
    blank.device = "   ";
    // Three spaces trim to nothing, so this counts as no port chosen, not as a missing device.
    EXPECT_EQ(openFailure(blank), QStringLiteral("Choose the serial port to open."));
    SerialSettings missing;
    missing.device = "/dev/halvo-no-such-port";
    EXPECT_EQ(
        openFailure(missing),
        QStringLiteral(
            "There is no serial port at /dev/halvo-no-such-port. Check that the adapter is plugged in."));
}

TEST(SerialChannel, ListingPortsDoesNotFail) {
    EXPECT_NO_THROW(listSerialPorts());
}

TEST_F(SerialChannelTest, CarriesDataBothWaysAndClosesClean) {
    SerialSettings settings;
    settings.parity = "mark";  // anything but odd or even configures no parity
    auto channel = open(settings);
    ChannelRecorder rec(*channel);
    channel->write("AT\r");
    // Reads exactly the three bytes written, so any extra byte the channel added would stay unread
    // here.
    EXPECT_EQ(pair.receive(3), "AT\r");
    // A 20000-byte payload behind the reply; waitFor succeeds only once all of it has been
    // recorded in order.
    QByteArray big(20000, 'x');
    pair.send("OK\r\n" + big);
    EXPECT_TRUE(rec.waitFor("OK\r\n" + big));
    // Resizing means nothing to a serial line, but it must not disturb the channel: the close that
    // follows still ends it cleanly.
    channel->resize(100, 40, 0, 0);
    channel->close();
    // Close reports the end at once; the test does not wait for it.
    ASSERT_TRUE(rec.end.has_value());
    EXPECT_EQ(*rec.end, ChannelEnd::cleanEnd());
    EXPECT_TRUE(rec.outputEnded);
}

TEST_F(SerialChannelTest, RefusedSettingsNameTheLine) {
    SerialSettings settings;
    settings.device = pair.device().toStdString();
    settings.dataBits = 9;
    const QString message = openFailure(settings);
    // The summary reads baud, data bits, parity letter and stop bits, so with the default settings
    // and 9 data bits it is "115200 9N1".
    EXPECT_TRUE(message.startsWith(pair.device() + QStringLiteral(" refused 115200 9N1.")))
        << message.toStdString();
}

TEST_F(SerialChannelTest, AWriteTheDeviceDoesNotTakeEndsTheChannel) {
    auto channel = open();
    ChannelRecorder rec(*channel);
    // With the far end paused, the 1 MiB write cannot drain, and the write fails.
    pair.pause();
    channel->write(QByteArray(1 << 20, 'y'));
    channel->write("more");
    ASSERT_TRUE(rec.waitForEnd(5s));
    const ChannelEnd writeFailed = ChannelEnd::lost(
        QStringLiteral("Writing to the serial port failed. Check that the device is still connected."));
    EXPECT_EQ(*rec.end, writeFailed);
    channel->write("after");
    pair.stop();
    // The predicate is never true, so this is simply a 300 ms wait that gives the stopped line
    // time to report anything.
    test::waitUntil([] { return false; }, 300ms);
    // The first end stays in place: a later write, the line stopping, and a local close leave the
    // write failure as the end.
    EXPECT_EQ(*channel->end(), writeFailed);
    channel->close();
    EXPECT_EQ(*channel->end(), writeFailed);
}

TEST_F(SerialChannelTest, TheLineGoingAwayEndsTheChannel) {
    auto channel = open();
    ChannelRecorder rec(*channel);
    pair.send("last words");
    ASSERT_TRUE(rec.waitFor("last words"));
    // The data sent before the stop has already arrived, so only the line's loss is left to end
    // the channel.
    pair.stop();
    ASSERT_TRUE(rec.waitForEnd(5s));
    EXPECT_EQ(*rec.end,
              ChannelEnd::lost(QStringLiteral(
                  "The serial port stopped responding. Check that the device is still connected.")));
}
