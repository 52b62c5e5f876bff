#pragma once

#include <QString>

class QBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;
class TouchBarStrip;

// Pieces the sheets share: the icon beside the texts, a bold subject line, and the Touch Bar
// strip under the content.
namespace SheetLayout {
QLabel *makeIconView(QWidget *parent);
QLabel *makeSubjectLabel(QWidget *parent);
QLabel *makeMessageLabel(QWidget *parent);
// The gap between two push buttons in a row of a sheet, in the widget's style.
int buttonSpacing(const QWidget *widget);
// Wraps content in the sheet's outer layout with a Touch Bar strip below it.
TouchBarStrip *addTouchBarStrip(QWidget *sheet, QBoxLayout *outer);
// Lays the sheet out as the icon beside a column of texts, with the Touch Bar strip below;
// answers the column for the caller to fill.
QVBoxLayout *makeIconSheet(QWidget *sheet, TouchBarStrip **strip);
// The title the window manager shows for the sheet: what it shows, or the product's name when
// that is empty (an untitled window would carry the program's file name).
void setSheetTitle(QWidget *sheet, const QString &title);
} // namespace SheetLayout
