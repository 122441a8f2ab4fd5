/*
 * Records every output chunk and the output-end and end signals of one TerminalChannel, with flags
 * for their order that tests assert on. It connects to all three signals before calling
 * startOutput. The wait helpers run the event loop through waitUntil until a condition holds or
 * the limit passes.
 */
#pragma once
// Collects what a terminal channel delivers, for assertions.
#include "core/channels/terminal_channel.h"

#include "support/run_task.h"

#include <QObject>

namespace halvo::test {

struct ChannelRecorder {
    explicit ChannelRecorder(TerminalChannel& channel) {
        QObject::connect(&channel, &TerminalChannel::output, &channel, [this](const QByteArray& c) {
            // Any chunk after outputEnded marks a delivery out of order.
            if (outputEnded) outputAfterEnd = true;
            bytes += c;
        });
        QObject::connect(&channel, &TerminalChannel::outputEnded, &channel, [this] { outputEnded = true; });
        QObject::connect(&channel, &TerminalChannel::ended, &channel, [this](const ChannelEnd& e) {
            end = e;
            // True when ended arrives before outputEnded; tests expect it false.
            endedBeforeOutputEnd = !outputEnded;
        });
        channel.startOutput();
    }
    bool waitFor(const QByteArray& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return waitUntil([&] { return bytes.contains(text); }, limit);
    }
    bool waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return waitUntil([&] { return end.has_value(); }, limit);
    }

    QByteArray bytes;
    bool outputEnded = false;
    bool outputAfterEnd = false;
    bool endedBeforeOutputEnd = false;
    std::optional<ChannelEnd> end;
};

}  // namespace halvo::test
