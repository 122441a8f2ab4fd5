/*
 * Builds the whole empty-state placeholder in the constructor. An outer column with stretches
 * centres a box capped at kMaxWidth. Inside the box, an icon, a wrapped heading, a wrapped muted
 * message and up to two buttons stack with fixed gaps between them. The title, message and button
 * widgets are kept in fields so the header's accessors can return them. A button field stays null
 * when its action is skipped.
 */
#include "design/components/h_empty_state.h"

#include "design/components/h_button.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_text.h"
#include "design/text_styles.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace halvo {

HEmptyState::HEmptyState(Icon icon, const QString& title, const QString& message, Action action,
                         Action secondary, QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new QWidget(this);
    box->setMaximumWidth(kMaxWidth);
    // Centred by stretches rather than alignment, so that the box's height follows the width it
    // gets and a message that wraps keeps all its lines.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Weight 100 against the stretches' 1 gives the box nearly all of the spare width, up to
    // kMaxWidth; past that cap the two stretches split what is left evenly.
    row->addWidget(box, 100);
    row->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    column->addWidget(new HIconView(icon, 32, &HalvoColors::textMuted, box), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    _title = new HText(title, TextStyles::title, &HalvoColors::text, box);
    _title->setObjectName(QStringLiteral("title"));
    _title->setHeading(true);
    _title->setFlow(HText::Flow::wrap);
    _title->setAlignment(Qt::AlignHCenter);
    column->addWidget(_title);
    column->addSpacing(8);
    _message = new HText(message, TextStyles::bodySmall, &HalvoColors::textMuted, box);
    _message->setObjectName(QStringLiteral("message"));
    _message->setFlow(HText::Flow::wrap);
    _message->setAlignment(Qt::AlignHCenter);
    column->addWidget(_message);
    auto button = [&](const Action& a, HButtonVariant variant, int gap, const char* name) -> HButton* {
        // An action with an empty label or no callable is dropped entirely: no spacing is added,
        // no button is made, and the matching accessor returns null.
        if (a.label.isEmpty() || !a.onPressed) return nullptr;
        auto* b = new HButton(a.label, variant, box);
        b->setObjectName(QLatin1String(name));
        b->setButtonSize(HButtonSize::md);
        b->setOnPressed(a.onPressed);
        column->addSpacing(gap);
        column->addWidget(b, 0, Qt::AlignHCenter);
        return b;
    };
    _action = button(action, HButtonVariant::primary, 24, "action");
    // The 8-pixel gap follows whatever came before, so with no primary action the secondary button
    // sits 8 pixels below the message rather than 24.
    _secondary = button(secondary, HButtonVariant::ghost, 8, "secondary");
}

}  // namespace halvo
