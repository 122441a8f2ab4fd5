#pragma once
// The main window: "Halvo", 1280 by 720, themed, holding the root.
#include "core/state/provider.h"

#include <QWidget>

namespace halvo {

class HalvoRoot;

class HalvoWindow : public QWidget {
    Q_OBJECT
  public:
    explicit HalvoWindow(ProviderContainer& container, QWidget* parent = nullptr);
    HalvoRoot* root() const { return _root; }

  private:
    HalvoRoot* _root;
};

}  // namespace halvo
