#pragma once
// Base of the program's failures: a finished sentence for the user and, where useful,
// a technical detail that only the session panels and the error log show.
#include <QString>

#include <exception>
#include <string>

namespace halvo {

class Failure : public std::exception {
  public:
    explicit Failure(QString message, QString detail = {})
        : _message(std::move(message)), _detail(std::move(detail)), _what(_message.toStdString()) {}

    const QString& message() const noexcept { return _message; }
    const QString& detail() const noexcept { return _detail; }
    const char* what() const noexcept override { return _what.c_str(); }

  private:
    QString _message;
    QString _detail;
    std::string _what;
};

// A failure whose sentence is meant for forms, banners and snack bars: userMessageFor
// shows it. Other failures (of a session's channel, say) show the generic sentence there.
class SentenceFailure : public Failure {
  public:
    using Failure::Failure;

    // What userMessageFor shows: the message, unless a kind of failure words it otherwise.
    virtual QString userSentence() const { return message(); }
};

}  // namespace halvo
