#pragma once
// While no account is signed in: the welcome page, sign-in or registration.
#include "core/state/provider.h"
#include "features/auth/register_controller.h"

#include <QWidget>

class QVBoxLayout;

namespace halvo {

class SignedOutFlow : public QWidget {
    Q_OBJECT
  public:
    enum class Page { welcome, signIn, registration };

    // `humanCheck` answers registration's human check; empty: the web window.
    explicit SignedOutFlow(ProviderContainer& container, QWidget* parent = nullptr,
                           HumanCheck humanCheck = {});

    Page page() const { return _page; }
    QWidget* current() const { return _current; }
    void go(Page page);

  private:
    QWidget* _welcome();

    ProviderContainer& _container;
    HumanCheck _humanCheck;
    QVBoxLayout* _layout;
    QWidget* _current = nullptr;
    Page _page = Page::welcome;
};

}  // namespace halvo
