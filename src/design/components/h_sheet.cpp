#include "design/components/h_sheet.h"

#include "design/components/accessible_role.h"
#include "design/components/answer.h"
#include "design/components/h_button.h"
#include "design/components/h_divider.h"
#include "design/components/h_surface.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace halvo {

namespace {

// The padded page inside the sheet's scroll area. Content whose height follows its width is
// laid out at the page's width: the scroll area takes the page's height from heightForWidth,
// and the minimum of its rows measured at their narrowest (each row wrapping its words as if
// alone, far taller than when shown) would leave a blank tail after the last row.
class SheetPage : public QWidget {
  public:
    QSize minimumSizeHint() const override {
        const QSize hint = QWidget::minimumSizeHint();
        if (layout() && layout()->hasHeightForWidth()) return {hint.width(), 0};
        return hint;
    }
};

}  // namespace

HSheet::HSheet(QWidget* context, const QString& title, const SheetBuilder& builder, int maxWidth)
    : HOverlay(context, Barrier::dim), _maxWidth(maxWidth), _compact(HalvoTheme::isCompact(context)) {
    _surface = new HSurface(Radii::card, false);
    _surface->setObjectName(QStringLiteral("sheet"));
    markAccessible(_surface, QAccessible::Dialog);
    _surface->setAccessibleName(title);
    auto* column = new QVBoxLayout(_surface);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = _header = new QHBoxLayout;
    header->setContentsMargins(24, 16, 8, 16);
    header->setSpacing(8);
    _title = new HText(title, TextStyles::title, &HalvoColors::text, _surface);
    _title->setObjectName(QStringLiteral("title"));
    _title->setHeading(true);
    header->addWidget(_title, 1, Qt::AlignVCenter);
    _close = new HIconButton(Icons::close, QStringLiteral("Close"), _surface);
    _close->setObjectName(QStringLiteral("close"));
    _close->setIconSize(20);
    _close->setOnPressed([this] { dismiss(); });
    header->addWidget(_close, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(new HDivider(_surface));

    _scroll = new QScrollArea(_surface);
    _scroll->setObjectName(QStringLiteral("scroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a stop of its own: a click on a button inside, which takes no focus by click, would
    // hand the keys to the scroll area instead of leaving them in the field that had them.
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->viewport()->setAutoFillBackground(false);
    auto* padded = new SheetPage;
    auto* paddedLayout = new QVBoxLayout(padded);
    paddedLayout->setContentsMargins(24, 24, 24, 24);
    paddedLayout->setSpacing(0);
    setPanel(_surface);  // before building, so the content can find its sheet
    _scroll->setWidget(padded);
    padded->setAutoFillBackground(false);
    if (builder) _content = builder(*this);
    if (_content) paddedLayout->addWidget(_content);
    padded->installEventFilter(this);
    paddedLayout->addStretch(0);
    column->addWidget(_scroll, 1);

    connect(this, &HOverlay::dismissed, this, [this] {
        if (_closed) return;
        _closed = true;
        Q_EMIT closed(std::any());
    });
}

void HSheet::closeWith(std::any value) {
    if (_closed || isClosing()) return;
    _closed = true;
    Q_EMIT closed(std::move(value));
    finish();
}

HSheet* HSheet::of(QWidget* inside) {
    for (QWidget* w = inside; w; w = w->parentWidget())
        if (auto* sheet = qobject_cast<HSheet*>(w)) return sheet;
    return nullptr;
}

bool HSheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && _scroll && watched == _scroll->widget() && !isClosing())
        QMetaObject::invokeMethod(
            this, [this] { placePanel(); }, Qt::QueuedConnection);
    return HOverlay::eventFilter(watched, event);
}

QWidget* HSheet::initialFocus() const {
    if (QWidget* focused = _surface->focusWidget()) return focused;
    return HOverlay::initialFocus();
}

void HSheet::placePanel() {
    const int inset = Insets::sheetInset(_compact);
    const QRect area = rect().adjusted(inset, inset, -inset, -inset);
    const int width = std::max(1, std::min(_maxWidth, area.width()));
    const int maxHeight = std::max(1, std::min(int(height() * kMaxHeightFraction), area.height()));
    // As high as the content needs, the header and divider included.
    QWidget* padded = _scroll->widget();
    const int contentHeight = heightFor(padded->layout(), width);
    const int wanted = _header->sizeHint().height() + 1 + contentHeight;
    const int h = std::min(wanted, maxHeight);
    _surface->setGeometry(
        QRect(area.x() + (area.width() - width) / 2, area.y() + (area.height() - h) / 2, width, h));
}

HSheet* openHSheet(QWidget* context, const QString& title, const SheetBuilder& builder,
                   std::function<void(std::any)> onClose, int maxWidth) {
    auto* sheet = new HSheet(context, title, builder, maxWidth);
    QObject::connect(sheet, &HSheet::closed, sheet, [onClose](const std::any& value) {
        if (onClose) onClose(value);
    });
    sheet->open();
    return sheet;
}

QFuture<std::any> detail::sheetResult(QWidget* context, const QString& title, const SheetBuilder& builder,
                                      int maxWidth) {
    Answer<std::any> answer = makeAnswer(std::any());
    openHSheet(context, title, builder, answer.give, maxWidth);
    return answer.future;
}

}  // namespace halvo
