/*
 * Builds the page of the signed-out forms: helpers make buttons, banners and gaps, and
 * AuthScaffold puts a scroll area over a page holding a centred column of back slot, wordmark,
 * title, subtitle, body and footer. The Back button is a child of the page, not of the column, so
 * its padding can reach left of the column; an event filter moves it over its slot whenever the
 * slot or the column moves, resizes or shows. The same filter catches the page's layout requests
 * and queues a refit, so the page grows when parts appear.
 */
#include "features/auth/auth_scaffold.h"

#include "design/components/h_banner.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/components/h_wordmark.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace halvo {

HButton* largeButton(const QString& label, HButtonVariant variant, const QString& name,
                     std::function<void()> onPressed, QWidget* parent) {
    auto* button = new HButton(label, variant, parent);
    button->setObjectName(name);
    button->setButtonSize(HButtonSize::lg);
    button->setExpand(true);
    button->setOnPressed(std::move(onPressed));
    return button;
}

HButton* smallButton(const QString& label, HButtonVariant variant, const QString& name,
                     std::function<void()> onPressed, QWidget* parent) {
    auto* button = new HButton(label, variant, parent);
    button->setObjectName(name);
    button->setButtonSize(HButtonSize::sm);
    button->setOnPressed(std::move(onPressed));
    return button;
}

// When not pressable, the action is dropped rather than kept, so a later call that enables the
// button must pass it again.
void setPressable(HButton* button, bool pressable, std::function<void()> onPressed) {
    button->setOnPressed(pressable ? std::move(onPressed) : std::function<void()>());
}

HBanner* failureBanner(const QString& name, QWidget* parent) {
    auto* banner = new HBanner(QString(), HTone::danger, parent);
    banner->setObjectName(name);
    banner->hide();
    return banner;
}

// Starts hidden; the caller shows it together with what it separates.
QWidget* gap(int height, QWidget* parent) {
    auto* space = new QWidget(parent);
    space->setFixedHeight(height);
    space->hide();
    return space;
}

void setFieldText(HTextField* field, const QString& text) {
    if (field->text() != text) field->setText(text);
}

AuthScaffold::AuthScaffold(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    // The viewport and the page draw nothing, so the background from paintEvent shows through.
    _scroll->viewport()->setAutoFillBackground(false);
    auto* page = new QWidget;
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Stretches rather than alignment flags, so that wrapped text gets its height.
    _outer = new QVBoxLayout(page);
    _outer->setContentsMargins(32, 48, 32, 48);
    auto* centre = new QHBoxLayout;
    centre->setContentsMargins(0, 0, 0, 0);
    _column = new QWidget(page);
    _column->setMaximumWidth(420);
    _column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // The column stretches up to its 420 pixel maximum; past that, the two zero-stretch spacers
    // share the rest equally, centring it, and the outer stretch below takes the spare height,
    // keeping the column at the top.
    centre->addStretch(0);
    centre->addWidget(_column, 1);
    centre->addStretch(0);
    _outer->addLayout(centre);
    _outer->addStretch(1);
    auto* column = new QVBoxLayout(_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The Back button's arrow lines up with the column's edge and its ghost padding lies
    // outside it: the button sits on the page over a slot of the column, moved left by that
    // padding, where the column would cut it.
    _backSlot = new QWidget(_column);
    _backSlot->hide();
    // Parented to the page, not the column, so it can reach past the column's left edge.
    _backButton = new HButton(QStringLiteral("Back"), HButtonVariant::ghost, page);
    _backButton->setObjectName(QStringLiteral("backButton"));
    _backButton->setIcon(Icons::arrowBack);
    _backButton->setContentRole(&HalvoColors::textSecondary);
    _backButton->setOnPressed([this] {
        if (_back) _back();
    });
    _backButton->hide();
    // The slot reserves the button's height in the column, because the button itself is outside
    // the column's layout.
    _backSlot->setFixedHeight(_backButton->sizeHint().height());
    _backSlot->installEventFilter(this);
    _column->installEventFilter(this);
    column->addWidget(_backSlot);
    column->addSpacing(24);
    column->addWidget(new HWordmark(HWordmarkSize::large, _column));
    column->addSpacing(40);
    _title = new HText(QString(), TextStyles::headline, &HalvoColors::text, _column);
    _title->setObjectName(QStringLiteral("pageTitle"));
    _title->setFlow(HText::Flow::wrap);
    _title->setHeading(true);
    column->addWidget(_title);
    _subtitleGap = gap(8, _column);
    column->addWidget(_subtitleGap);
    _subtitle = new HText(QString(), TextStyles::body, &HalvoColors::textSecondary, _column);
    _subtitle->setObjectName(QStringLiteral("pageSubtitle"));
    _subtitle->setFlow(HText::Flow::wrap);
    _subtitle->hide();
    column->addWidget(_subtitle);
    column->addSpacing(32);
    _body = new QVBoxLayout;
    _body->setSpacing(0);
    column->addLayout(_body);
    _footer = new QVBoxLayout;
    column->addLayout(_footer);
    _scroll->setWidget(page);
    page->setAutoFillBackground(false);  // setWidget turns it on
    page->installEventFilter(this);
    layout->addWidget(_scroll);
}

bool AuthScaffold::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == _backSlot || watched == _column) &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show))
        _placeBack();
    // The refit is queued so that it runs after this layout request has been handled.
    if (watched == _scroll->widget() && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &AuthScaffold::_fitPage, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

// The scroll area sizes the page when it is set or resized, not when a part of the page
// appears (an editor opened, an error shown): the page would stay as it was, its rows
// squeezed into it and the last ones cut.
void AuthScaffold::_fitPage() {
    _scroll->setWidgetResizable(true);
}

void AuthScaffold::_placeBack() {
    // The slot's origin, shifted left by the button's horizontal padding and mapped into page
    // coordinates: with a padding of 12 and the slot at page x 32, the button starts at x 20, so
    // its arrow lines up with the column edge.
    const int outdent = _backButton->horizontalPadding();
    const QPoint at = _backSlot->mapTo(_scroll->widget(), QPoint(-outdent, 0));
    _backButton->setGeometry(QRect(at, _backButton->sizeHint()));
    // Keeps the button above the column, which overlaps it on the page.
    _backButton->raise();
}

void AuthScaffold::bringIntoView(QWidget* part) {
    // Flushes layout requests posted to any object so that sizes are current, then refits at once
    // instead of waiting for the queued refit, so ensureWidgetVisible scrolls to the part's final
    // place with 16 pixels above and below it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    _fitPage();
    _scroll->ensureWidgetVisible(part, 0, 16);
}

void AuthScaffold::setTitle(const QString& title) {
    _title->setText(title);
}

void AuthScaffold::setSubtitle(const std::optional<QString>& subtitle) {
    // An empty subtitle counts as none and hides both the subtitle and its gap.
    const bool shown = subtitle.has_value() && !subtitle->isEmpty();
    _subtitle->setText(subtitle.value_or(QString()));
    _subtitle->setVisible(shown);
    _subtitleGap->setVisible(shown);
}

void AuthScaffold::setBack(std::function<void()> back) {
    _back = std::move(back);
    // An empty function hides both the slot and the button, giving the slot's height back to the
    // column.
    _backSlot->setVisible(bool(_back));
    _backButton->setVisible(bool(_back));
    if (_back) _placeBack();
}

void AuthScaffold::setFooter(QWidget* footer) {
    // Each call adds another 32 pixels and another widget below the earlier ones.
    _footer->addSpacing(32);
    _footer->addWidget(footer);
}

void AuthScaffold::resizeEvent(QResizeEvent* event) {
    // The side margins follow the scaffold's own width: 16 pixels when it counts as compact, 32
    // otherwise; top and bottom stay at 48.
    const int side = HalvoTheme::isCompactWidth(width()) ? 16 : 32;
    _outer->setContentsMargins(side, 48, side, 48);
    QWidget::resizeEvent(event);
}

void AuthScaffold::paintEvent(QPaintEvent*) {
    // The theme colour is looked up at each paint.
    QPainter(this).fillRect(rect(), HalvoTheme::colors(this).background);
}

}  // namespace halvo
