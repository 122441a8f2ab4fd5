#pragma once
// Where tests leave their pictures for a reviewer: artefacts/<area>/<name>.png under the
// working folder, one folder per area (hosts, vault, sessions, app...).
#include <QImage>
#include <QString>

class QWidget;

namespace halvo::test {

// The picture's path; its folder is made.
QString artefactPath(const QString& area, const QString& name);
// Saves `widget` as it paints now, or `image`, there; whether the file was written.
bool saveShot(QWidget* widget, const QString& area, const QString& name);
bool saveShot(const QImage& image, const QString& area, const QString& name);

}  // namespace halvo::test
