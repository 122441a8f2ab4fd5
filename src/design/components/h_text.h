#pragma once
// A painted run of text in one style and one colour role of the theme: one line cut
// with an ellipsis, or wrapped over as many lines as the width needs.
#include "design/halvo_colors.h"
#include "design/text_styles.h"

#include <QWidget>

namespace halvo {

using ColorRole = QColor HalvoColors::*;

class HText : public QWidget {
    Q_OBJECT
  public:
    enum class Flow { elide, wrap };

    HText(QString text, TextStyle style, ColorRole color, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return _text; }
    void setStyle(TextStyle style);
    void setColorRole(ColorRole color);
    // A colour of its own instead of a theme role (banners, snack bars pass their tone's).
    void setColor(const QColor& color);
    void setFlow(Flow flow);
    void setAlignment(Qt::Alignment alignment);
    // Announced as a heading rather than plain text.
    void setHeading(bool heading);

    QColor color() const;
    const TextStyle& style() const { return _style; }
    QFont font() const { return _style.font(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return _flow == Flow::wrap; }
    int heightForWidth(int width) const override;
    // The text's natural one-line width.
    int naturalWidth() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void _changed();

    QString _text;
    TextStyle _style;
    ColorRole _role;
    QColor _color;
    Flow _flow = Flow::elide;
    Qt::Alignment _alignment = Qt::AlignLeft;
};

}  // namespace halvo
