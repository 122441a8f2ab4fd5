#pragma once
// The page of the signed-out flow and the lock screen: a centred column at most 420 pixels
// wide with the back action, the wordmark, the title, the subtitle, the body and a footer.
#include "design/components/h_button.h"

#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace halvo {

class HBanner;
class HText;
class HTextField;

// The account forms' full-width large button.
HButton* largeButton(const QString& label, HButtonVariant variant, const QString& name,
                     std::function<void()> onPressed, QWidget* parent);
HButton* smallButton(const QString& label, HButtonVariant variant, const QString& name,
                     std::function<void()> onPressed, QWidget* parent);
// A button draws itself disabled only without an action, so disabling takes the action away.
void setPressable(HButton* button, bool pressable, std::function<void()> onPressed);
// A dismissible danger banner; the screen sets its title and message.
HBanner* failureBanner(const QString& name, QWidget* parent);
// Fixed vertical space that can be hidden with what it separates.
QWidget* gap(int height, QWidget* parent);
// Sets the text only when it differs, so the cursor stays where it is while typing.
void setFieldText(HTextField* field, const QString& text);

class AuthScaffold : public QWidget {
    Q_OBJECT
  public:
    explicit AuthScaffold(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const std::optional<QString>& subtitle);
    // No back button without an action.
    void setBack(std::function<void()> back);
    void setFooter(QWidget* footer);
    QVBoxLayout* body() const { return _body; }
    // Scrolls the page until `part` shows whole.
    void bringIntoView(QWidget* part);
    HButton* backButton() const { return _backButton; }

  protected:
    // The page takes the height its content asks for whenever the content changes.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _fitPage();
    // The Back button over its slot, its padding left of the column.
    void _placeBack();

    QScrollArea* _scroll;
    QWidget* _column;
    QVBoxLayout* _outer;
    QWidget* _backSlot;
    HButton* _backButton;
    HText* _title;
    QWidget* _subtitleGap;
    HText* _subtitle;
    QVBoxLayout* _body;
    QVBoxLayout* _footer;
    std::function<void()> _back;
};

}  // namespace halvo
