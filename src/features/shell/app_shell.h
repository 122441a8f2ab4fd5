#pragma once
// The unlocked application: the four destinations in a stack, with the sidebar on wide
// windows and the bottom bar below 840 pixels. The shell keeps no state of its own.
#include "core/state/provider.h"

#include <QWidget>

namespace halvo {

class AppShell : public QWidget {
    Q_OBJECT
  public:
    explicit AppShell(ProviderContainer& container, QWidget* parent = nullptr);

    bool compact() const { return _compact; }
    // The layout shown now (the sidebar frame or the bottom-bar frame).
    QWidget* frame() const { return _frame; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _build(bool compact);

    ProviderContainer& _container;
    QWidget* _frame = nullptr;
    bool _compact = false;
};

}  // namespace halvo
