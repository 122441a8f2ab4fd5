/*
 * Appends timestamped lines to the file named by HALVO_FIRST_FRAME_LOG: at once for a start-up
 * step, or at the first paint of a view or any of its descendants, caught by an application-wide
 * event filter that removes itself after writing. With the variable unset or empty, both entry
 * points do nothing.
 */
#include "app/first_frame_mark.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QWidget>

#include <chrono>

namespace halvo {

namespace {

const QString& logPath() {
    // Read once per process; later changes to the environment are not seen.
    static const QString path = qEnvironmentVariable("HALVO_FIRST_FRAME_LOG");
    return path;
}

void writeMark(const QString& path, const QByteArray& name) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    QFile log(path);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        // Microseconds are split into whole seconds and a six-digit zero-padded fraction, so
        // 5000042 becomes "5.000042".
        log.write(name + ' ' + QByteArray::number(now / 1'000'000) + '.' +
                  QByteArray::number(now % 1'000'000).rightJustified(6, '0') + '\n');
    }
}

class FirstFrameMark : public QObject {
  public:
    FirstFrameMark(QWidget* view, QString path, QByteArray name)
        : QObject(view), _view(view), _path(std::move(path)), _name(std::move(name)) {
        // The view may be covered by opaque children, which are then painted instead.
        qApp->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            (watched == _view || _view->isAncestorOf(static_cast<QWidget*>(watched)))) {
            // After this paint the frame is flushed: close enough for a start-up figure.
            writeMark(_path, _name);
            qApp->removeEventFilter(this);
            deleteLater();
        }
        // Always false, so the paint still reaches its widget.
        return false;
    }

  private:
    QWidget* _view;
    QString _path;
    QByteArray _name;
};

}  // namespace

void markFirstFrame(QWidget* view, const char* name) {
    if (logPath().isEmpty() || !view) return;
    new FirstFrameMark(view, logPath(), QByteArray(name));
}

void markStartupStep(const char* name) {
    if (!logPath().isEmpty()) writeMark(logPath(), QByteArray(name));
}

}  // namespace halvo
