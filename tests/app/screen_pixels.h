#pragma once
// Reading a screenshot of the real window: contrast between colours and where the accent
// colour of either theme lies.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <initializer_list>

namespace halvo::test {

// The contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrast(const QColor& a, const QColor& b);

// The pixel inside `box` that stands out most from `background`, as its contrast with it
// (1 when the box is all background).
double inkContrast(const QImage& image, const QRect& box, const QColor& background);

// How many pixels inside `area` have one of these exact colours.
int pixelsIn(const QImage& image, const QRect& area, std::initializer_list<QColor> colors);

// How many pixels inside `area` have the accent colour of either theme.
int accentIn(const QImage& image, const QRect& area);

}  // namespace halvo::test
