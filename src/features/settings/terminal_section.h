#pragma once
// The "Terminal" section of the settings: a live sample, font, size, colours, the three
// switches, the recordings and the command history. It keeps no state of its own.
#include "core/state/provider.h"
#include "features/sessions/terminal_prefs.h"

#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;

namespace halvo {

class HIconButton;
class HSelect;
class HSwitchRow;
class HText;

// The fixed families, then the current one when it is not among them.
QStringList fontChoices(const std::string& current);
// The font size as shown: the nearest whole number.
int shownFontSize(double size);

class SizeStepper : public QWidget {
    Q_OBJECT
  public:
    explicit SizeStepper(QWidget* parent = nullptr);
    void setValue(double value);
    std::function<void(double)> onChanged;
    HIconButton* smaller() const { return _smaller; }
    HIconButton* larger() const { return _larger; }
    HText* valueText() const { return _value; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double _current = 14;
    HIconButton* _smaller;
    HIconButton* _larger;
    HText* _value;
    QWidget* _box;
};

class TerminalPreview : public QWidget {
  public:
    explicit TerminalPreview(QWidget* parent = nullptr);
    void setPrefs(const TerminalPrefs& prefs);
    // The sample as HTML, for tests.
    QString html() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void _rebuild();
    TerminalPrefs _prefs;
    QLabel* _text;
};

class TerminalSection : public QWidget {
    Q_OBJECT
  public:
    explicit TerminalSection(ProviderContainer& container, QWidget* parent = nullptr);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _render();
    void _update(TerminalPrefsChanges changes);
    void _clearHistory();

    ProviderContainer& _container;
    TerminalPrefsController& _prefs;
    TerminalPreview* _preview;
    QBoxLayout* _fontRow;
    HSelect* _font;
    SizeStepper* _size;
    HSelect* _scheme;
    HSwitchRow* _suggestions;
    HSwitchRow* _copyOnSelect;
    HSwitchRow* _record;
};

}  // namespace halvo
