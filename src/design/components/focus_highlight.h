#pragma once
// Whether focus should be shown: after a key press the user navigates with the
// keyboard, after a pointer press they do not. Controls draw their focus ring only
// in keyboard mode, so a click never leaves a ring behind.
#include <QObject>

namespace halvo {

class FocusHighlight : public QObject {
    Q_OBJECT
  public:
    // The one tracker of the application; watches its input from the first call on.
    static FocusHighlight& instance();

    bool keyboard() const { return _keyboard; }

  Q_SIGNALS:
    void changed(bool keyboard);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    explicit FocusHighlight(QObject* parent);
    void setKeyboard(bool keyboard);

    bool _keyboard = false;
};

}  // namespace halvo
