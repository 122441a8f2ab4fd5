#pragma once
// Where the keys go when a form's save fails. While the save runs the form's fields are
// disabled and the keys fall out of them; when it fails, the banner that says why is
// brought into view in the sheet that scrolls it, and the keys go back to the control that
// had them when the save began if that is in view, or else to the banner itself, so that
// the user sees what has the keys and can type or press Return again without a click.
#include <QPointer>
#include <QWidget>

namespace halvo {

class FailedSaveFocus {
  public:
    // Call on every render of `form`, before its fields are disabled for `busy`.
    void follow(QWidget* form, QWidget* banner, bool busy, bool failed);

  private:
    bool _busy = false;
    QPointer<QWidget> _before;
};

}  // namespace halvo
