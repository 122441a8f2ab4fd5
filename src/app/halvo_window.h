#pragma once
// The main window: "Halvo", 1280 by 720, holding the root, themed by the app's theme.
#include "core/state/provider.h"

#include <QWidget>

namespace halvo {

class AppTheme;
class HalvoRoot;

class HalvoWindow : public QWidget {
    Q_OBJECT
  public:
    explicit HalvoWindow(ProviderContainer& container, QWidget* parent = nullptr);
    HalvoRoot* root() const { return _root; }
    AppTheme* theme() const { return _theme; }

  private:
    AppTheme* _theme;
    HalvoRoot* _root;
};

}  // namespace halvo
