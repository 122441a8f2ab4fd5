#pragma once
#include <QWidget>
#include "core/state/provider.h"
namespace halvo {
class AppShell : public QWidget {
    Q_OBJECT
  public:
    explicit AppShell(ProviderContainer& container, QWidget* parent = nullptr);
};
}  // namespace halvo
