#pragma once
// One side of a files session without its widgets: the folder shown and its sorted entries
// (the newest listing wins), what the side takes from a drag, the names a form may use, and
// the changes (rename, new folder, delete), each followed by a new listing.
#include "core/files/file_source.h"
#include "features/common/action.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvo {

struct FilePaneState {
    QString currentFolder;  // the last folder whose listing succeeded
    std::vector<FileEntry> entries;
    bool loading = true;
    std::optional<QString> error;  // why the last listing or home lookup failed
    bool desktopDragOver = false;
};

// Why a typed name cannot be taken (none when it can); checked before the form closes.
using NameCheck = std::function<std::optional<QString>(const QString& trimmed)>;

class FilePaneController : public QObject {
    Q_OBJECT
  public:
    explicit FilePaneController(std::shared_ptr<FileSource> source, QObject* parent = nullptr);

    const FilePaneState& state() const { return _state; }
    const std::shared_ptr<FileSource>& source() const { return _source; }
    QString label() const { return _source->label(); }

    // The source's home folder, then its listing.
    void start();
    void load(const QString& folder);
    // The current folder again; before any listing succeeded, the home folder.
    void refresh();
    // The folder above the current one; none at the top or before any listing.
    std::optional<QString> parentFolder() const;

    // An in-app drag this side takes: another side's entry, never the parent entry.
    bool accepts(const FileDrag& drag) const;
    void setDesktopDragOver(bool over);

    // One plain name by this side's rules, not used in the folder as listed now; `keep` is
    // the entry being renamed, whose own name stays allowed.
    NameCheck nameCheck(const QString& keep = {}) const;

    // The form's answer taken as a new name: nothing happens for a blank answer or the same
    // name. Each change fails with the sentence to show, and lists the folder anew after it.
    QCoro::Task<void> rename(FileEntry entry, QString answer);
    QCoro::Task<void> makeFolder(QString answer);
    QCoro::Task<void> remove(FileEntry entry);
    DeleteQuestion deleteQuestion(const FileEntry& entry) const;

  Q_SIGNALS:
    void changed();
    // Before a listing starts, while the entries shown are still the previous ones.
    void listingStarted();
    // A listing succeeded: the entries are the new folder's (`changed` follows).
    void listed();

  private:
    QCoro::Task<void> _change(QCoro::Task<void> change);

    std::shared_ptr<FileSource> _source;
    FilePaneState _state;
    std::uint64_t _listing = 0;  // the newest listing wins
};

}  // namespace halvo
