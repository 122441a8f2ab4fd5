/*
 * Shows the sidebar's sync state as a dismissible offline notice card above a pressable status
 * line. Both are driven by one SyncStatusController, built from the vault and a notice timer. Each
 * controller notification re-renders the line (label, detail, glyph or spinner, enabled state,
 * tooltip) and shows or hides the notice with its pending-count message. Unless a test passes a
 * timer, waits run on the platform clock. A shared generation counter there lets only the newest
 * wait fire and turns a cancelled wait into a no-op.
 */
#include "features/shell/sync_status.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_button.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_interactive.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"
#include "features/common/busy_spinner.h"
#include "platform/platform_services.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace halvo {

namespace {

// Returns a pointer to a HalvoColors member rather than a colour, so the role is resolved against
// the palette the widget paints with; offline and synced use muted text.
QColor HalvoColors::*roleFor(SyncLineKind kind) {
    switch (kind) {
        case SyncLineKind::syncing:
            return &HalvoColors::textSecondary;
        case SyncLineKind::paused:
            return &HalvoColors::warning;
        default:
            return &HalvoColors::textMuted;
    }
}

// A small glyph per state, drawn so that no icon font is needed.
void drawGlyph(QPainter& p, const QRectF& box, SyncLineKind kind, const QColor& color) {
    // save and restore keep the caller's pen, brush and render hint as they were.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double x = box.x(), y = box.y(), w = box.width();
    if (kind == SyncLineKind::paused) {
        p.drawEllipse(box.adjusted(1.5, 1.5, -1.5, -1.5));
        p.drawLine(QPointF(x + w / 2, y + 4.5), QPointF(x + w / 2, y + 9));
        p.drawPoint(QPointF(x + w / 2, y + 11.5));
    } else {
        // The offsets assume a 16 by 16 box, and the cloud is three arcs: left, top and right.
        // Offline adds a diagonal strike and synced adds a tick.
        QPainterPath cloud;
        cloud.moveTo(x + 4, y + 12.5);
        cloud.arcTo(QRectF(x + 1, y + 7, 6, 6), 270, -180);
        cloud.arcTo(QRectF(x + 4, y + 3, 8, 8), 160, -160);
        cloud.arcTo(QRectF(x + 9, y + 6.5, 6, 6), 90, -180);
        cloud.closeSubpath();
        p.drawPath(cloud);
        if (kind == SyncLineKind::offline) p.drawLine(QPointF(x + 2, y + 2), QPointF(x + 14, y + 14));
        if (kind == SyncLineKind::synced) {
            QPainterPath tick;
            tick.moveTo(x + 5.5, y + 9);
            tick.lineTo(x + 7.5, y + 11);
            tick.lineTo(x + 10.5, y + 7.5);
            p.drawPath(tick);
        }
    }
    p.restore();
}

// The notice's timer on the platform clock; cancelling makes a pending wait do nothing.
NoticeTimer clockNoticeTimer(Clock& clock, QObject* context) {
    // The counter is shared by the returned timer, every scheduled wait and every cancel function,
    // so it lives as long as any of them.
    auto generation = std::make_shared<int>(0);
    return [&clock, context, generation](std::chrono::milliseconds after,
                                         std::function<void()> fire) -> std::function<void()> {
        // Each schedule takes the next number, so a new wait replaces the earlier one. If the
        // first wait gets 1 and a second gets 2, the counter reads 2 when the first wait's time
        // comes, and the first wait does nothing.
        const int mine = ++*generation;
        clock.after(after, context, [generation, mine, fire] {
            if (*generation == mine) fire();
        });
        return [generation, mine] {
            // A cancel function bumps the counter only while its own wait is still the newest, so
            // an old cancel cannot void a later wait.
            if (*generation == mine) ++*generation;
        };
    };
}

}  // namespace

// The line itself: a painted button on the shared base, so that hover, press and the
// keyboard focus ring show as on every other control, and it can be disabled.
class SyncStatus::Line : public HInteractive {
  public:
    explicit Line(SyncStatusController& controller, QWidget* parent)
        : HInteractive(parent), _controller(controller) {
        setObjectName(QStringLiteral("syncLine"));
        setMinimumHeight(44);
        setTooltip(QStringLiteral("Sync now"));
        setOnTap([this] { _controller.syncNow(); });
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        _spinner = new BusySpinner(16, &HalvoColors::textSecondary, this);
        _spinner->hide();
    }

    void render() {
        // Only a change of kind or detail can change the height the text needs, so only then is
        // the layout asked for new geometry; a label-only change just repaints.
        const bool grew =
            _controller.line().detail != _shown.detail || _controller.line().kind != _shown.kind;
        _shown = _controller.line();
        setEnabled(_controller.canSync());
        setAccessibleName(_shown.accessibleText());
        // A paused sync's reason is a whole sentence: the line shows all of it, and so does
        // the tooltip before what a press does.
        setToolTip(_shown.kind == SyncLineKind::paused
                       ? _shown.accessibleText() + QStringLiteral("\nSync now")
                       : QStringLiteral("Sync now"));
        if (grew) updateGeometry();
        _spinner->setVisible(_shown.kind == SyncLineKind::syncing);
        // The spinner takes the glyph's 16-pixel box. It is re-centred here and on resize, because
        // the height changes when a paused reason wraps.
        _spinner->move(12, (height() - 16) / 2);
        if (QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
        update();
    }
    const SyncLine& shown() const { return _shown; }

    bool hasHeightForWidth() const override { return true; }
    // The line is at least 44 pixels tall; a taller text block gets 8 pixels above and below.
    int heightForWidth(int width) const override { return std::max(44, _textHeight(width) + 16); }
    // Before the first layout the width is 0, so the height is computed for a width of 200.
    QSize sizeHint() const override { return {200, heightForWidth(width() > 0 ? width() : 200)}; }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        HInteractive::resizeEvent(e);
        _spinner->move(12, (height() - 16) / 2);
    }
    void paintFace(QPainter& p, const QRect& rect, const HStates& states) override {
        const HalvoColors& c = HalvoTheme::colors(this);
        QPainterPath face;
        face.addRoundedRect(QRectF(rect), 8, 8);
        p.fillPath(face, states.layer(QColor(Qt::transparent), c.text));
        const QColor color = c.*roleFor(_shown.kind);
        // No glyph while syncing, because the spinner child fills the same box.
        if (_shown.kind != SyncLineKind::syncing)
            drawGlyph(p, QRectF(12, (height() - 16) / 2.0, 16, 16), _shown.kind, color);
        const int left = kTextLeft;
        const QFont font = TextStyles::caption.font();
        p.setFont(font);
        const int lineHeight = TextStyles::caption.lineHeight;
        const int total = _textHeight(width());
        // The label and detail are centred as one block in the line's height.
        int top = (height() - total) / 2;
        p.setPen(color);
        p.drawText(QRect(left, top, width() - left - 8, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   _shown.label);
        if (!_shown.detail.isEmpty()) {
            top += lineHeight;
            p.setPen(c.textMuted);
            if (_wraps()) {
                // The wrapped detail gets all the height left in the measured text block, so a
                // long paused reason shows whole.
                p.drawText(QRect(left, top, width() - left - 8, total - lineHeight),
                           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, _shown.detail);
                return;
            }
            const QString detail =
                QFontMetrics(font).elidedText(_shown.detail, Qt::ElideRight, width() - left - 8);
            p.drawText(QRect(left, top, width() - left - 8, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       detail);
        }
    }

  private:
    // The text starts after the 12-pixel inset, the 16-pixel glyph and an 8-pixel gap, which makes
    // 36.
    static constexpr int kTextLeft = 12 + 16 + 8;
    bool _wraps() const { return _shown.kind == SyncLineKind::paused; }
    // The label's line and the detail: one line, or as many as a paused sync's reason needs.
    int _textHeight(int width) const {
        const int lineHeight = TextStyles::caption.lineHeight;
        if (_shown.detail.isEmpty()) return lineHeight;
        if (!_wraps()) return 2 * lineHeight;
        // The width is held at 1 or more so that a narrow line still measures. The height is so
        // large that only wrapping limits the bounding rect.
        const QRect box(0, 0, std::max(1, width - kTextLeft - 8), 100000);
        const int detail = QFontMetrics(TextStyles::caption.font())
                               .boundingRect(box, Qt::AlignLeft | Qt::TextWordWrap, _shown.detail)
                               .height();
        // The detail takes at least one line: a reason that wraps to three caption lines gives
        // four lines in total, one under the other.
        return lineHeight + std::max(lineHeight, detail);
    }

    SyncStatusController& _controller;
    BusySpinner* _spinner;
    SyncLine _shown{SyncLineKind::synced, {}, {}};
};

namespace {

class NoticeCard : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        const HalvoColors& c = HalvoTheme::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath face;
        // The inset face is filled twice: a shadow copy 1.5 pixels lower at quarter alpha, then
        // the raised surface with a one-pixel border. The 2.5-pixel bottom inset keeps the shadow
        // inside the widget.
        face.addRoundedRect(QRectF(rect()).adjusted(1.5, 0.5, -1.5, -2.5), 8, 8);
        p.fillPath(face.translated(0, 1.5), withAlpha(c.shadow, 0.25));
        p.fillPath(face, c.surfaceRaised);
        p.setPen(QPen(c.border, 1));
        p.drawPath(face);
    }
};

}  // namespace

SyncStatus::SyncStatus(ProviderContainer& container, NoticeTimer timer, QWidget* parent)
    : QWidget(parent),
      _controller(container.read(vaultProvider),
                  timer ? std::move(timer) : clockNoticeTimer(container.read(clockProvider), this)) {
    setObjectName(QStringLiteral("syncStatus"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    _notice = new NoticeCard(this);
    _notice->setObjectName(QStringLiteral("offlineNotice"));
    auto* n = new QHBoxLayout(_notice);
    n->setContentsMargins(12, 12, 6, 12);
    n->setSpacing(8);
    // The icon on the title's line.
    auto* icon = new HIconView(Icons::cloudOff, 16, &HalvoColors::textSecondary, _notice);
    icon->setObjectName(QStringLiteral("offlineNoticeIcon"));
    icon->setContentsMargins(0, 0, 0, 0);
    auto* iconColumn = new QVBoxLayout;
    // The top margin centres the 16-pixel icon on the title's first line: a 20-pixel line height
    // gives a 2-pixel margin.
    iconColumn->setContentsMargins(0, (TextStyles::bodySmall.lineHeight - 16) / 2, 0, 0);
    iconColumn->addWidget(icon);
    iconColumn->addStretch(1);
    n->addLayout(iconColumn);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* title = new HText(QStringLiteral("Sync servers are inactive"),
                            TextStyles::bodySmall.withWeight(500), &HalvoColors::text, _notice);
    title->setObjectName(QStringLiteral("offlineNoticeTitle"));
    title->setFlow(HText::Flow::wrap);
    _noticeMessage = new HText(QString(), TextStyles::caption, &HalvoColors::textSecondary, _notice);
    _noticeMessage->setObjectName(QStringLiteral("offlineNoticeMessage"));
    _noticeMessage->setFlow(HText::Flow::wrap);
    column->addWidget(title);
    column->addWidget(_noticeMessage);
    n->addLayout(column, 1);
    auto* dismiss = new HIconButton(Icons::close, QStringLiteral("Dismiss"), _notice);
    dismiss->setObjectName(QStringLiteral("dismissNoticeButton"));
    dismiss->setIconSize(16);
    // Dismiss only informs the controller; the card hides when the controller notifies and _render
    // reads noticeShown.
    dismiss->setOnPressed([this] { _controller.dismissNotice(); });
    n->addWidget(dismiss, 0, Qt::AlignTop);
    layout->addWidget(_notice);

    _line = new Line(_controller, this);
    layout->addWidget(_line);
    // Every controller change reaches the widgets only through _render.
    observe(_controller, this, &SyncStatus::_render);
}

void SyncStatus::_render() {
    _line->render();
    // The message is refreshed from the pending count even while the card is hidden, so it is
    // current when the card appears.
    _notice->setVisible(_controller.noticeShown());
    _noticeMessage->setText(offlineNoticeMessage(_controller.pending()));
    _notice->setAccessibleName(QStringLiteral("Sync servers are inactive. ") +
                               offlineNoticeMessage(_controller.pending()));
}

}  // namespace halvo
