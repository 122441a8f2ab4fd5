/*
 * Switches between the welcome page, sign-in and registration inside one layout, with one current
 * page at a time. go removes the current page and builds the requested one anew, so returning to a
 * page gives a fresh widget with a fresh draft. Sign-in and registration get a callback that leads
 * back to welcome. Registration also receives the human check given at construction.
 */
#include "features/auth/signed_out_flow.h"

#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "features/auth/auth_scaffold.h"
#include "features/auth/register_screen.h"
#include "features/auth/sign_in_screen.h"

#include <QVBoxLayout>
#include "design/components/h_text.h"

namespace halvo {

SignedOutFlow::SignedOutFlow(ProviderContainer& container, QWidget* parent, HumanCheck humanCheck)
    : QWidget(parent), _container(container), _humanCheck(std::move(humanCheck)) {
    setObjectName(QStringLiteral("signedOutFlow"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // _current starts null, so this first go skips the teardown.
    go(Page::welcome);
}

void SignedOutFlow::go(Page page) {
    if (_current) {
        _current->hide();
        _layout->removeWidget(_current);
        // hide and removeWidget take the old page off screen at once, while deleteLater defers its
        // destruction. This matters because go is reached from a button inside that very page,
        // whose handler is still running.
        _current->deleteLater();
    }
    _page = page;
    auto toWelcome = [this] { go(Page::welcome); };
    switch (page) {
        case Page::welcome:
            _current = _welcome();
            break;
        case Page::signIn:
            _current = new SignInScreen(_container, toWelcome, this);
            break;
        case Page::registration:
            _current = new RegisterScreen(_container, toWelcome, _humanCheck, this);
            break;
    }
    _layout->addWidget(_current);
    _current->show();
}

QWidget* SignedOutFlow::_welcome() {
    auto* page = new AuthScaffold(this);
    page->setObjectName(QStringLiteral("welcomePage"));
    page->setTitle(QStringLiteral("SSH, SFTP, and a vault that syncs"));
    page->setSubtitle(
        QStringLiteral("Hosts, keys, and credentials are encrypted on this device before they are "
                       "sent anywhere. The sync server stores them without being able to read them."));
    auto* create = largeButton(
        QStringLiteral("Create an account"), HButtonVariant::primary, QStringLiteral("createAccountButton"),
        [this] { go(Page::registration); }, page);
    auto* signIn = largeButton(
        QStringLiteral("Sign in"), HButtonVariant::secondary, QStringLiteral("signInButton"),
        [this] { go(Page::signIn); }, page);
    page->body()->addWidget(create);
    page->body()->addSpacing(12);
    page->body()->addWidget(signIn);
    auto* footer = new HText(QStringLiteral("Halvo holds no copy of your master password, so it cannot "
                                            "be reset. Choose one you will remember."),
                             TextStyles::caption, &HalvoColors::textMuted, page);
    footer->setObjectName(QStringLiteral("welcomeFooter"));
    footer->setFlow(HText::Flow::wrap);
    footer->setAlignment(Qt::AlignHCenter);
    page->setFooter(footer);
    return page;
}

}  // namespace halvo
