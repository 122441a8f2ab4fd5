#pragma once
// A small circular progress indicator that spins while shown (start-up and the sync line).
#include "design/halvo_colors.h"

#include <QWidget>

class QVariantAnimation;

namespace halvo {

class BusySpinner : public QWidget {
    Q_OBJECT
  public:
    BusySpinner(int size, QColor HalvoColors::*role, QWidget* parent = nullptr);

    void setColorRole(QColor HalvoColors::*role);
    QSize sizeHint() const override { return {_size, _size}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    int _size;
    QColor HalvoColors::*_role;
    QVariantAnimation* _turn;
};

}  // namespace halvo
