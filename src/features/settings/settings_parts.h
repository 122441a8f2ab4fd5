#pragma once
// Small pieces the settings page and its sheets share: the settings row, the divider,
// the small buttons and the right-aligned button row of a form.
#include "design/components/h_button.h"
#include "design/icons.h"

#include <QWidget>

#include <functional>
#include <initializer_list>

namespace halvo {

class HText;

// A title (16), a muted subtitle (12) under it and a trailing control; 8 pixels around.
class SettingsRow : public QWidget {
    Q_OBJECT
  public:
    SettingsRow(const QString& title, const QString& subtitle, QWidget* trailing, QWidget* parent = nullptr);
    HText* titleText() const { return _title; }
    HText* subtitleText() const { return _subtitle; }

  private:
    HText* _title;
    HText* _subtitle;
};

// A one-pixel line in the border colour.
class SettingsDivider : public QWidget {
  public:
    explicit SettingsDivider(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

HButton* smallButton(const QString& label, HButtonVariant variant, const QString& name,
                     std::function<void()> onPressed, Icon icon = {}, QWidget* parent = nullptr);
// A row of buttons at the right end.
QWidget* buttonRow(std::initializer_list<QWidget*> buttons, QWidget* parent = nullptr);
// A vertical stack of `children` with `spacing` between them.
QWidget* column(std::initializer_list<QWidget*> children, int spacing, QWidget* parent = nullptr);

}  // namespace halvo
