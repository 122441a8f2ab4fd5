/*
 * Builds artefact paths under the current working folder, making the folder as needed, and saves
 * PNG shots there. A null widget or a failed write gives false.
 */
#include "support/screenshots.h"

#include <QDir>
#include <QWidget>

namespace halvo::test {

QString artefactPath(const QString& area, const QString& name) {
    const QString folder = QDir::current().filePath(QStringLiteral("artefacts/") + area);
    QDir().mkpath(folder);
    return QDir(folder).filePath(name + QStringLiteral(".png"));
}

bool saveShot(QWidget* widget, const QString& area, const QString& name) {
    return widget && saveShot(widget->grab().toImage(), area, name);
}

bool saveShot(const QImage& image, const QString& area, const QString& name) {
    return image.save(artefactPath(area, name));
}

}  // namespace halvo::test
