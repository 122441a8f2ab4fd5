#pragma once
// The push button in four variants and three sizes, with optional icons and a
// loading state. Without an action it is drawn disabled.
#include "design/components/color_transition.h"
#include "design/components/h_interactive.h"
#include "design/components/h_target.h"
#include "design/halvo_colors.h"
#include "design/icons.h"

#include <functional>
#include <optional>

class QVariantAnimation;

namespace halvo {

enum class HButtonVariant { primary, secondary, ghost, danger };
enum class HButtonSize { sm, md, lg };

class HButton : public HInteractive {
    Q_OBJECT
  public:
    explicit HButton(const QString& label = {}, HButtonVariant variant = HButtonVariant::primary,
                     QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QString label() const { return _label; }
    // The action; an empty one disables the button.
    void setOnPressed(std::function<void()> onPressed);
    void setVariant(HButtonVariant variant);
    HButtonVariant variant() const { return _variant; }
    void setButtonSize(HButtonSize size);
    HButtonSize buttonSize() const { return _size; }
    void setIcon(Icon icon);
    void setTrailingIcon(Icon icon);
    // While loading the button keeps its colours, shows a spinner and cannot be pressed.
    void setLoading(bool loading);
    bool isLoading() const { return _loading; }
    void setLoadingLabel(const QString& label);
    // Fill the given width (no 44-pixel target around it).
    void setExpand(bool expand);
    bool expands() const { return _expand; }
    // While it fills its width, a label too long for one line takes more lines (and the
    // button grows taller) instead of being cut.
    void setWrapsLabel(bool wraps);
    // Label, icons and ink from this colour role instead of the variant's (a text button
    // in a quieter colour); none: the variant's.
    void setContentRole(QColor HalvoColors::*role);

    static int heightFor(HButtonSize size);
    int horizontalPadding() const;
    // The text shown now: the loading label while loading when there is one.
    QString shownLabel() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wraps(); }
    int heightForWidth(int width) const override;
    QRect faceRect() const override;
    int ringGap() const override { return _variant == HButtonVariant::primary ? 2 : 0; }

  protected:
    void paintFace(QPainter& painter, const QRect& face, const HStates& states) override;

  private:
    void apply();
    QSize faceSize(bool minimal) const;
    int iconSize() const { return _size == HButtonSize::sm ? 16 : 18; }
    QFont labelFont() const;
    bool wraps() const { return _expand && _wrapsLabel; }
    // Width left for the label on a face this wide.
    int labelRoom(int faceWidth) const;

    QString _label, _loadingLabel;
    std::function<void()> _onPressed;
    HButtonVariant _variant;
    HButtonSize _size = HButtonSize::md;
    Icon _icon, _trailingIcon;
    bool _loading = false;
    bool _expand = false;
    bool _wrapsLabel = false;
    QColor HalvoColors::*_contentRole = nullptr;
    ColorTransition _fill, _content, _outline;
    QVariantAnimation* _spin;
};

class HIconButton : public HInteractive {
    Q_OBJECT
  public:
    // `label` is the tooltip and the announced name.
    HIconButton(Icon icon, const QString& label, QWidget* parent = nullptr);

    void setIcon(Icon icon);
    Icon icon() const { return _icon; }
    void setLabel(const QString& label);
    QString label() const { return _label; }
    // The action; an empty one disables the button.
    void setOnPressed(std::function<void()> onPressed);
    // Icon size in pixels (16, 18 or 20).
    void setIconSize(int size);
    // Icon colour; unset, accent when selected and textSecondary otherwise.
    void setColor(std::optional<QColor> color);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }

    QColor iconColor() const;

    QSize sizeHint() const override { return {HTarget::kMinSide, HTarget::kMinSide}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    QRect faceRect() const override;

  protected:
    void paintFace(QPainter& painter, const QRect& face, const HStates& states) override;

  private:
    static constexpr int kFaceSide = 40;

    Icon _icon;
    QString _label;
    int _iconSize = 20;
    std::optional<QColor> _color;
    bool _selected = false;
    ColorTransition _fill, _content;
};

}  // namespace halvo
