#pragma once
// The "Session recordings" sheet: the list (newest first) with export and delete, and the
// player sheet each row opens.
#include "core/state/provider.h"
#include "design/components/h_row_list.h"
#include "features/recordings/recording_replay.h"

#include <QWidget>

class QBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace halvo {

class HButton;
class HSegmented;
class HSheet;
class HText;
class TerminalView;

HSheet* showRecordingsSheet(ProviderContainer& container, QWidget* context);
HSheet* showRecordingPlayer(ProviderContainer& container, QWidget* context, const RecordingInfo& info);

// The recordings as painted rows: each plays when opened, with its export and delete buttons.
class RecordingListModel : public HRowModel {
    Q_OBJECT
  public:
    using HRowModel::HRowModel;
    void setRecordings(std::vector<RecordingInfo> infos);
    const RecordingInfo& infoAt(int row) const { return _infos[std::size_t(row)]; }

  private:
    std::vector<RecordingInfo> _infos;
};

// The row a recording is shown as.
HRow recordingRow(const RecordingInfo& info);

class RecordingList : public QWidget {
    Q_OBJECT
  public:
    RecordingList(ProviderContainer& container, QWidget* context, QWidget* parent = nullptr);
    HRowList* list() const { return _list; }
    RecordingListModel* rows() const { return _rows; }

  private:
    void _refresh();
    void _show(const std::vector<RecordingInfo>& list);
    void _failed(const QString& sentence);
    // Puts `widget` (a placeholder, the empty state, a failure) in place of the list; none:
    // only takes away the one before.
    void _standIn(QWidget* widget);
    void _showList(bool shown);
    void _export(const RecordingInfo& info);
    void _delete(const RecordingInfo& info);
    void _deleteAll();

    ProviderContainer& _container;
    Recordings& _recordings;
    QWidget* _context;
    QVBoxLayout* _layout;
    RecordingListModel* _rows;
    HRowList* _list;
    QWidget* _footer;
    HText* _count;
    std::optional<int> _requestedFor;
};

class RecordingPlayer : public QWidget {
    Q_OBJECT
  public:
    RecordingPlayer(ProviderContainer& container, const RecordingInfo& info, QWidget* parent = nullptr);
    ~RecordingPlayer() override;

    RecordingReplay& replay() { return _replay; }
    TerminalView* view() const { return _view; }
    // Holds the view; scrolls it sideways when even the smallest font is too wide.
    QScrollArea* sideways() const { return _sideways; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // What a sheet around the player takes from the window's height: its header, the
    // content's padding, the frame's inset, the controls and the progress line.
    static constexpr int kPlayerChrome = 57 + 48 + 24 + 12 + 40 + 12 + 16 + 16;

    void _render();
    void _restyle();
    void _fit();

    ProviderContainer& _container;
    RecordingReplay _replay;
    QWidget* _ready;
    QWidget* _failure;
    TerminalView* _view;
    QScrollArea* _sideways;
    QWidget* _frame;
    TerminalModel::ObserverId _resizeObserver = 0;
    QBoxLayout* _controls;
    HButton* _play;
    HButton* _restart;
    HSegmented* _speed;
    HText* _progress;
};

}  // namespace halvo
