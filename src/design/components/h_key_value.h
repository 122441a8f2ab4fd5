#pragma once
// A label and its value on one line: the label in a fixed column, the value selectable.
#include <QWidget>

class QLabel;

namespace halvo {

class HText;

class HKeyValue : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kLabelWidth = 120;

    HKeyValue(const QString& label, const QString& value, bool mono = false, QWidget* parent = nullptr);

    void setValue(const QString& value);
    QString value() const;
    HText* labelText() const { return _label; }
    QLabel* valueText() const { return _value; }

  protected:
    bool event(QEvent* event) override;

  private:
    void _applyColors();

    HText* _label;
    QLabel* _value;
};

}  // namespace halvo
