#pragma once
// Gives a small control a hit area of at least 44 by 44: the child sits centred and
// taps anywhere in the box reach it.
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace halvo {

class HTarget : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMinSide = 44;

    // Takes `child` as its own.
    explicit HTarget(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return _child; }

    // The box for a face of `face` size, and where the face sits in it.
    static QSize boxFor(const QSize& face);
    static QRect centred(const QRect& box, const QSize& face);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void forward(QMouseEvent* event);

    QPointer<QWidget> _child;
};

}  // namespace halvo
