// The framework's plain controls: a panel with an outer and an inner bevel around a border, as
// the window's framing panels are drawn, a push button that marks its focus and answers Return,
// a label that sizes itself to its caption, and an image that shows a picture stretched to its
// size.
#pragma once

#include <QByteArray>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace vcl {

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public QWidget {
  public:
    explicit TPanel(QWidget* parent);

    void SetBevelOuter(TBevelCut bevel);
    void SetBevelInner(TBevelCut bevel);
    void SetBorderWidth(int width);
    // Marks `child` (a control on this panel) with a dotted frame around it while it has the
    // keyboard focus; null marks nothing.
    void SetFocusMark(QWidget* child);
    TBevelCut BevelOuter() const { return bevelOuter_; }
    TBevelCut BevelInner() const { return bevelInner_; }
    int BorderWidth() const { return borderWidth_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* focusMarked_ = nullptr;
    TBevelCut bevelOuter_ = TBevelCut::bvRaised;
    TBevelCut bevelInner_ = TBevelCut::bvNone;
    int borderWidth_ = 0;
};

// A push button that draws a dotted frame inside its face while it has the keyboard focus,
// whatever the style draws, and that Return and Enter press as the space bar does.
class TButton : public QPushButton {
  public:
    explicit TButton(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// A caption that keeps its left and top and, while AutoSize is on (the default), takes the size
// of its text in its font, so that no font draws it cut off.
class TLabel : public QLabel {
  public:
    explicit TLabel(QWidget* parent);

    void SetCaption(const QString& caption);
    void SetAutoSize(bool autoSize);
    bool AutoSize() const { return autoSize_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void AdjustSize();

    bool autoSize_ = true;
};

class TImage : public QLabel {
  public:
    explicit TImage(QWidget* parent);

    // Scales the picture to the control's size, whatever its proportions.
    void SetStretch(bool stretch) { setScaledContents(stretch); }
    bool Stretch() const { return hasScaledContents(); }
    // Decodes an encoded picture (JPEG, PNG, ...). When the data cannot be decoded, for instance
    // because the image format plugin is missing, the control shows nothing and false returns.
    bool LoadPicture(const QByteArray& data);
    bool HasPicture() const;
};

} // namespace vcl
