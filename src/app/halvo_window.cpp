#include "app/halvo_window.h"

#include "app/halvo_root.h"
#include "design/halvo_theme.h"

#include <QApplication>
#include <QPalette>
#include <QVBoxLayout>

namespace halvo {

namespace {

// The desktop's own preference as far as Qt 6.4 tells it: the default window colour.
Brightness systemBrightness() {
    const QColor window = QApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? Brightness::dark : Brightness::light;
}

}  // namespace

HalvoWindow::HalvoWindow(ProviderContainer& container, QWidget* parent) : QWidget(parent) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        HalvoTheme::apply(*app, systemBrightness());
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
