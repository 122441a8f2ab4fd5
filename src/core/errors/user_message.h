#pragma once
// The one sentence a form, banner or snack bar shows for a caught failure.
#include <QString>

#include <exception>

namespace halvo {

inline const QString kOfflineSentence =
    QStringLiteral("Halvo could not reach the sync server. Your vault is still available offline.");
inline const QString kUnreadableSentence = QStringLiteral("That value is not in a format Halvo can read.");
inline const QString kGenericSentence = QStringLiteral("Something went wrong. Try again.");

// Failures that carry a sentence meant for forms give it; reachability and unreadable
// input give fixed sentences; anything else (an absent error too) the generic one. The
// technical detail is never part of it.
QString userMessageFor(const std::exception& error);
QString userMessageFor(const std::exception_ptr& error);

}  // namespace halvo
