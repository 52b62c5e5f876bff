#pragma once

#include <QString>

class QBoxLayout;
class QLabel;
class QWidget;
class TouchBarStrip;

// Pieces the sheets share: the icon beside the texts, a bold subject line, and the Touch Bar
// strip under the content.
namespace SheetLayout {
QLabel *makeIconView(QWidget *parent);
QLabel *makeSubjectLabel(QWidget *parent);
QLabel *makeMessageLabel(QWidget *parent);
// Wraps content in the sheet's outer layout with a Touch Bar strip below it.
TouchBarStrip *addTouchBarStrip(QWidget *sheet, QBoxLayout *outer);
} // namespace SheetLayout
