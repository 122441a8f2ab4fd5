// The fake account server as a program, to try the application end to end on one machine:
//   fake_account_server --port 8787   then use http://127.0.0.1:8787 as the server address.
#include "support/fake_account_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local account server for trying Halvo."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (default 8787)."),
                                  QStringLiteral("port"), QStringLiteral("8787"));
    const QCommandLineOption verify(QStringLiteral("email-verification"),
                                    QStringLiteral("Require an e-mail code at sign-up (printed here)."));
    const QCommandLineOption humanCheck(QStringLiteral("human-check"),
                                        QStringLiteral("Require the human check before an e-mail code."));
    parser.addOption(port);
    parser.addOption(verify);
    parser.addOption(humanCheck);
    parser.process(app);

    halvo::test::FakeAccountServer server;
    server.setCapabilities(parser.isSet(verify) || parser.isSet(humanCheck), parser.isSet(humanCheck));
    const quint16 listening = server.start(quint16(parser.value(port).toUInt()));
    if (listening == 0) {
        std::fprintf(stderr, "Could not listen on 127.0.0.1:%s\n", qPrintable(parser.value(port)));
        return 1;
    }
    QObject::connect(&server, &halvo::test::FakeAccountServer::emailCodeSent,
                     [](const QString& email, const QString& code) {
                         std::printf("E-mail code for %s: %s\n", qPrintable(email), qPrintable(code));
                         std::fflush(stdout);
                     });
    std::printf("Account server listening on %s\n", qPrintable(server.url()));
    std::fflush(stdout);
    return app.exec();
}
