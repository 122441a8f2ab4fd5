#pragma once
// Draws a host's operating-system brand mark, or a fallback icon when no system is known.
#include "design/halvo_colors.h"

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>

namespace halvo {

class HostOsIcon : public QWidget {
    Q_OBJECT
  public:
    HostOsIcon(QString osId, int size, QColor color, QIcon fallback, QWidget* parent = nullptr);
    // In a colour role of the theme, read when it paints.
    HostOsIcon(QString osId, int size, QColor HalvoColors::*role, QIcon fallback, QWidget* parent = nullptr);

    void setOsId(const QString& osId);
    QString osId() const { return _osId; }
    QSize sizeHint() const override { return {_size, _size}; }

    // The family name of the bundled brands font (loaded on first use).
    static QString brandFontFamily();
    // Paints the mark (or the fallback) centred in `rect`, for list delegates too.
    static void paintMark(QPainter& painter, const QRect& rect, const QString& osId, const QColor& color,
                          const QIcon& fallback);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString _osId;
    int _size;
    QColor _color;
    QColor HalvoColors::*_role = nullptr;
    QIcon _fallback;
};

}  // namespace halvo
