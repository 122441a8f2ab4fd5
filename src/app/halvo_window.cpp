/*
 * Builds the main window, creating the theme before the root so the stored theme mode is already
 * applied when the root builds its first screen.
 */
#include "app/halvo_window.h"

#include "app/app_theme.h"
#include "app/halvo_root.h"

#include <QVBoxLayout>

namespace halvo {

HalvoWindow::HalvoWindow(ProviderContainer& container, QWidget* parent) : QWidget(parent) {
    _theme = new AppTheme(container, this);
    setWindowTitle(QStringLiteral("Halvo"));
    setObjectName(QStringLiteral("halvoWindow"));
    resize(1280, 720);
    setMinimumSize(360, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _root = new HalvoRoot(container, this);
    layout->addWidget(_root);
}

}  // namespace halvo
