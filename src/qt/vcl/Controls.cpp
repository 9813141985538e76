// Panel bevels, the button's focus frame and Return key, and the stretched image.
#include "Controls.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>

namespace vcl {

namespace {
// One pixel wide frame: top and left in one colour, bottom and right in the other.
void DrawBevel(QPainter& painter, const QRect& rect, TBevelCut bevel, const QPalette& palette) {
    if (bevel == TBevelCut::bvNone || rect.width() < 1 || rect.height() < 1) {
        return;
    }
    const QColor light = palette.color(QPalette::Light);
    const QColor dark = palette.color(QPalette::Dark);
    const QColor& topLeft = bevel == TBevelCut::bvRaised ? light : dark;
    const QColor& bottomRight = bevel == TBevelCut::bvRaised ? dark : light;
    painter.setPen(topLeft);
    painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());
    painter.drawLine(rect.left(), rect.top(), rect.left(), rect.bottom());
    painter.setPen(bottomRight);
    painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
}
} // namespace

TPanel::TPanel(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setFocusPolicy(Qt::NoFocus);
}

void TPanel::SetBevelOuter(TBevelCut bevel) {
    bevelOuter_ = bevel;
    update();
}

void TPanel::SetBevelInner(TBevelCut bevel) {
    bevelInner_ = bevel;
    update();
}

void TPanel::SetBorderWidth(int width) {
    borderWidth_ = width < 0 ? 0 : width;
    update();
}

void TPanel::SetFocusMark(QWidget* child) {
    if (focusMarked_ != nullptr) {
        focusMarked_->removeEventFilter(this);
    }
    focusMarked_ = child;
    if (focusMarked_ != nullptr) {
        focusMarked_->installEventFilter(this);
    }
    update();
}

bool TPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == focusMarked_ &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect frame = rect();
    DrawBevel(painter, frame, bevelOuter_, palette());
    if (bevelOuter_ != TBevelCut::bvNone) {
        frame.adjust(1, 1, -1, -1);
    }
    frame.adjust(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
    DrawBevel(painter, frame, bevelInner_, palette());
    if (focusMarked_ != nullptr && focusMarked_->hasFocus()) {
        QPen pen(palette().color(QPalette::WindowText));
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.drawRect(focusMarked_->geometry().adjusted(-3, -3, 2, 2));
    }
}

TButton::TButton(QWidget* parent) : QPushButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void TButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    QPainter painter(this);
    QPen pen(palette().color(QPalette::ButtonText));
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.drawRect(rect().adjusted(3, 3, -4, -4));
}

void TButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (isEnabled() && !event->isAutoRepeat()) {
            click();
        }
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void TLabel::SetCaption(const QString& caption) {
    setText(caption);
    AdjustSize();
}

void TLabel::SetAutoSize(bool autoSize) {
    autoSize_ = autoSize;
    AdjustSize();
}

void TLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        AdjustSize();
    }
}

void TLabel::AdjustSize() {
    if (!autoSize_) {
        return;
    }
    const QFontMetrics metrics(font());
    resize(metrics.horizontalAdvance(text()), metrics.height());
}

TImage::TImage(QWidget* parent) : QLabel(parent) {
    setFocusPolicy(Qt::NoFocus);
}

bool TImage::LoadPicture(const QByteArray& data) {
    QPixmap picture;
    if (data.isEmpty() || !picture.loadFromData(data)) {
        clear();
        return false;
    }
    setPixmap(picture);
    return true;
}

bool TImage::HasPicture() const {
    return !pixmap().isNull();
}

} // namespace vcl
