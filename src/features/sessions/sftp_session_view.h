#pragma once
// A files session's tab.
#include "core/state/provider.h"

#include <string>

class QWidget;

namespace halvo {

// What the sessions screen places in a files session's tab: a progress ring until the
// session has its SFTP client, then the view over it.
QWidget* createSftpView(ProviderContainer& container, const std::string& sessionId,
                        QWidget* parent = nullptr);

}  // namespace halvo
