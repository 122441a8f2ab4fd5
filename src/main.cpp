// The application entry. A web-window request runs only that window; anything else starts
// the application inside one provider container.
#include "app/first_frame_mark.h"
#include "app/halvo_application.h"
#include "app/halvo_window.h"
#include "core/memory/heap.h"
#include "core/state/provider.h"
#include "core/storage/secure_store.h"
#include "core/vault/vault_providers.h"
#include "design/tokens.h"
#include "platform/user_confirmer.h"
#include "platform/web_window.h"

#ifdef HALVO_HAS_FONTCONFIG
#include <fontconfig/fontconfig.h>

#include <thread>
#endif

int main(int argc, char** argv) {
    if (halvo::isWebWindowRequest(argc, argv)) return halvo::runWebWindowProcess(argc, argv);

    halvo::markStartupStep("main");
    halvo::limitMallocArenas();
#ifdef HALVO_HAS_FONTCONFIG
    // Reading the font configuration and its caches takes a good part of the way to the
    // first frame, which needs fonts; here it runs while the toolkit loads and connects to
    // the display. Fontconfig's start is safe from two threads at once: the toolkit's own
    // call finds it done (started together, one of the two readings is dropped).
    std::thread([] { FcInit(); }).detach();
#endif
    halvo::HalvoApplication app(argc, argv);
    halvo::markStartupStep("application");
    // The first frame's spinner asks for the desktop's animation setting, and the first
    // keyring read follows that frame: start both while the window is being built.
    halvo::Motion::askDesktopEarly();
    halvo::SecureStore::loadClientEarly();
    halvo::installErrorHooks();
    halvo::ProviderContainer container;
    halvo::vaultProviderOptions().deviceCanAuthenticate = [&container] {
        return container.read(halvo::userConfirmerProvider).canConfirm();
    };
    halvo::HalvoWindow window(container);
    halvo::markStartupStep("window");
    window.show();
    halvo::markStartupStep("shown");
    return app.exec();
}
