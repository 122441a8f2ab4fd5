/*
 * Path helpers for the file panes: joining "/"-separated paths, finding a path's parent and
 * checking a typed name. FileSource's default parentOf and join use the first two.
 */
#include "core/files/file_source.h"

namespace halvo {

QString joinRemotePath(const QString& folder, const QString& name) {
    // Avoids a doubled slash: "/" and "a" give "/a", while "/home" and "a" give "/home/a".
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString remoteParentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString part = slash < 0 ? QString() : path.left(slash);
    // No slash, or a slash only at the start, leaves an empty part, so the root stands in: "a" and
    // "/a" both have "/" as parent, and "/home/a" has "/home".
    return part.isEmpty() ? QStringLiteral("/") : part;
}

// The checks run in order, and the first one that fails gives the sentence. The reserved-character
// check applies only on Windows, and only to names on this device.
std::optional<QString> fileNameProblem(const QString& name, bool remote) {
    if (name.isEmpty()) return QStringLiteral("Type a name.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\".\" and \"..\" cannot be used as names.");
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("A name cannot contain \"/\". Type the name alone, without a folder.");
    if (name.contains(QChar(0))) return QStringLiteral("A name cannot contain a NUL character.");
#ifdef Q_OS_WIN
    if (!remote) {
        static const QString reserved = QStringLiteral("\\:*?\"<>|");
        for (const QChar c : name)
            if (reserved.contains(c) || c.unicode() < 32)
                return QStringLiteral(
                    "A name on this device cannot contain \\ : * ? \" < > | or control "
                    "characters.");
    }
#else
    Q_UNUSED(remote);
#endif
    return std::nullopt;
}

bool isPlainFileName(const QString& name, bool remote) {
    return !fileNameProblem(name, remote);
}

FileOpFailure nameTakenFailure(const QString& name) {
    return FileOpFailure("There is already an item named " + name + " here. Choose another name.");
}

QString FileSource::parentOf(const QString& path) const {
    return remoteParentOf(path);
}

QString FileSource::join(const QString& folder, const QString& name) const {
    return joinRemotePath(folder, name);
}

}  // namespace halvo
