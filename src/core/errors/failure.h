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

}  // namespace halvo
