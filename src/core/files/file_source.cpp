#include "core/files/file_source.h"

namespace halvo {

QString joinRemotePath(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString remoteParentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString part = slash < 0 ? QString() : path.left(slash);
    return part.isEmpty() ? QStringLiteral("/") : part;
}

bool isPlainFileName(const QString& name, bool remote) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0))) return false;
#ifdef Q_OS_WIN
    if (!remote && (name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))) return false;
#else
    Q_UNUSED(remote);
#endif
    return true;
}

QString FileSource::parentOf(const QString& path) const {
    return remoteParentOf(path);
}

QString FileSource::join(const QString& folder, const QString& name) const {
    return joinRemotePath(folder, name);
}

}  // namespace halvo
