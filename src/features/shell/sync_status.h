#pragma once
// The sync line at the foot of the sidebar, doubling as "Sync now", with the offline
// notice that slides open above it.
#include "core/state/provider.h"
#include "features/shell/sync_status_controller.h"

#include <QWidget>

namespace halvo {

class BusySpinner;
class HText;

class SyncStatus : public QWidget {
    Q_OBJECT
  public:
    SyncStatus(ProviderContainer& container, NoticeTimer timer = {}, QWidget* parent = nullptr);
    SyncStatusController& controller() { return _controller; }

  private:
    class Line;
    void _render();

    SyncStatusController _controller;
    QWidget* _notice;
    HText* _noticeMessage;
    Line* _line;
};

}  // namespace halvo
