/*
 * Gives painted widgets an accessible role, value text and a hidden flag by storing them as
 * dynamic properties on the widget. A factory, registered the first time any setter runs, wraps
 * each widget that carries a role or hidden property in an interface that reads those properties
 * back. All three setters call `installOnce` before setting anything.
 */
#include "design/components/accessible_role.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace halvo {

namespace {

const char kRole[] = "halvoAccessibleRole";
const char kValue[] = "halvoAccessibleValue";
const char kHidden[] = "halvoAccessibleHidden";

class RoleAccessible : public QAccessibleWidget {
  public:
    explicit RoleAccessible(QWidget* w) : QAccessibleWidget(w) {}

    QAccessible::Role role() const override {
        const QVariant v = widget()->property(kRole);
        // Without a role property the widget keeps the role QAccessibleWidget would give it.
        return v.isValid() ? QAccessible::Role(v.toInt()) : QAccessibleWidget::role();
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property(kValue).toString();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (widget()->property(kHidden).toBool()) s.invisible = true;
        return s;
    }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    // Returning null leaves widgets with neither property to Qt's other factories.
    if (!w || !(w->property(kRole).isValid() || w->property(kHidden).isValid())) return nullptr;
    return new RoleAccessible(w);
}

void installOnce() {
    // A function-local static, so the factory is installed exactly once even with several callers.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

}  // namespace

void markAccessible(QWidget* widget, QAccessible::Role role) {
    installOnce();
    widget->setProperty(kRole, int(role));
}

void setAccessibleValueText(QWidget* widget, const QString& value) {
    installOnce();
    widget->setProperty(kValue, value);
    // A widget that has no role yet gets the value stored but no change event.
    if (!widget->property(kRole).isValid()) return;
    QAccessibleValueChangeEvent event(widget, value);
    QAccessible::updateAccessibility(&event);
}

void hideFromAccessibility(QWidget* widget, bool hidden) {
    installOnce();
    widget->setProperty(kHidden, hidden);
}

}  // namespace halvo
