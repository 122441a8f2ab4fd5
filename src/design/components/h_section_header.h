#pragma once
// A section's title, an optional subtitle under it and an optional action on the right.
#include <QWidget>

namespace halvo {

class HText;

class HSectionHeader : public QWidget {
    Q_OBJECT
  public:
    // `action` is usually an HButton; the header takes ownership.
    HSectionHeader(const QString& title, const QString& subtitle = {}, QWidget* action = nullptr,
                   QWidget* parent = nullptr);

    HText* titleText() const { return _title; }
    HText* subtitleText() const { return _subtitle; }
    QWidget* action() const { return _action; }

  private:
    HText* _title;
    HText* _subtitle = nullptr;
    QWidget* _action;
};

}  // namespace halvo
