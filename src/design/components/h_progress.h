#pragma once
// A labelled progress bar with its percentage, or an endless bar when the amount is unknown.
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace halvo {

class HProgress : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kBarHeight = 4;

    HProgress(const QString& label, std::optional<double> value, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setValue(std::optional<double> value);
    std::optional<double> value() const { return _value; }
    const QString& label() const { return _label; }
    // "N%", or nothing for an endless bar.
    QString percentText() const;
    // The whole percentage, halves rounded away from zero.
    static int percentOf(double value);
    bool isAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void _updateAccessibility();
    void _updateAnimation();

    QString _label;
    std::optional<double> _value;
    QVariantAnimation* _sweep;
};

}  // namespace halvo
