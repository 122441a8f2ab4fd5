#pragma once
// Loading placeholders: a pulsing block, and a list of placeholder rows.
#include <QWidget>

#include <optional>

class QVariantAnimation;
class QVBoxLayout;

namespace halvo {

class HSkeleton : public QWidget {
    Q_OBJECT
  public:
    // Without a width the block takes what width it is given.
    HSkeleton(std::optional<int> width, int height, int radius, QWidget* parent = nullptr);

    // 0.4 to 0.7 while pulsing, 0.6 when animations are off.
    double opacity() const;
    bool isPulsing() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    std::optional<int> _width;
    int _height;
    int _radius;
    QVariantAnimation* _pulse;
};

class HSkeletonList : public QWidget {
    Q_OBJECT
  public:
    explicit HSkeletonList(int count, QWidget* parent = nullptr);

    int count() const { return _count; }
    // The two placeholder lines of row `index`.
    static int firstLineWidth(int index) { return 160 - (index % 3) * 24; }
    static int secondLineWidth(int index) { return 220 - (index % 4) * 30; }

  private:
    int _count;
};

}  // namespace halvo
