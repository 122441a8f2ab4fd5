#pragma once
// Painted widgets tell assistive technology what they are: a role, an optional value
// text (a progress bar's "40 percent") and whether they are left out altogether.
#include <QAccessible>
#include <QString>

class QWidget;

namespace halvo {

void markAccessible(QWidget* widget, QAccessible::Role role);
void setAccessibleValueText(QWidget* widget, const QString& value);
// Decorations such as loading placeholders are not announced.
void hideFromAccessibility(QWidget* widget, bool hidden);

}  // namespace halvo
