/*
 * Steps a typed whole number with the arrow keys, Page Up and Page Down, and the mouse wheel. All
 * of these go through Step, which clamps to the range; typed text is held to digits by the
 * validator but not to the range.
 */
#include "ui/NumberEdit.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QWheelEvent>
#include <algorithm>

namespace torvik {

NumberEdit::NumberEdit(int minimum, int maximum, QWidget* parent)
    : QLineEdit(parent), minimum_(minimum), maximum_(maximum) {
    // Up to ten digits: the page decides what is too large.
    setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,10}"), this));
}

// Does not touch the current text, which may now lie outside the range until the next step. A
// maximum below the minimum is raised to it, because std::clamp needs ordered bounds.
void NumberEdit::SetRange(int minimum, int maximum) {
    minimum_ = minimum;
    maximum_ = std::max(minimum, maximum);
}

void NumberEdit::Step(int steps) {
    bool ok = false;
    const qlonglong current = text().toLongLong(&ok);
    // Empty text does not parse and counts as the minimum, so with a range of 1 to 100 a step up
    // from an empty box gives 2. The sum is 64-bit because ten digits can exceed an int:
    // 9999999999 stepped down ends at 100.
    const qlonglong base = ok ? current : minimum_;
    const qlonglong next = std::clamp<qlonglong>(base + steps, minimum_, maximum_);
    setText(QString::number(next));
    selectAll();
    // setText emits only textChanged; this makes a step look like typing to pages that listen for
    // textEdited.
    emit textEdited(text());
}

void NumberEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        Step(1);
        return;
    case Qt::Key_Down:
        Step(-1);
        return;
    case Qt::Key_PageUp:
        Step(10);
        return;
    case Qt::Key_PageDown:
        Step(-10);
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void NumberEdit::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0 || !isEnabled()) {
        QLineEdit::wheelEvent(event);
        return;
    }
    // One step for each wheel event, however large its delta.
    Step(delta > 0 ? 1 : -1);
    event->accept();
}

} // namespace torvik
