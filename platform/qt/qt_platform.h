// The Qt back end's side of the platform layer: what the layer's opaque
// types hold, and the widgets behind the dialog and the list box. Seen only
// by the back end's own sources.
#pragma once

#include <QHash>
#include <QAbstractScrollArea>
#include <QDialog>
#include <QEventLoop>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/draw_context.h"
#include "platform/font.h"

namespace tolvesk {

QString ToQString(const std::u16string& text);
std::u16string FromQString(const QString& text);
QColor ToQColor(COLORREF color);

struct FontData {
  LOGFONTW description;
  QFont font;
};
QFont ToQFont(const LOGFONTW& description);
// The description of a Qt font, e.g. one a font chooser returned.
LOGFONTW LogFontFromQFont(const QFont& font);
// The font of a font object; the application's font for a null one.
QFont QFontOf(const Font& font);

class ListBoxView;

struct ControlData {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  QPointer<QWidget> widget;
  ListBoxView* list = nullptr;   // for a list box
  ListBox* boundList = nullptr;  // the list member bound to it, for its right press
};

// A drawing context on a QPainter.
// Remembers wrapped-text measurements. The visible rows are drawn again at
// every repaint with mostly the same texts, and laying out Japanese text is
// the dearest part of a paint. Rectangles are relative to the text's origin.
// Comments can arrive hundreds a second; the window and the list repaint at
// most once a frame of this length for them, which reads as immediate.
constexpr int kRepaintFrameMs = 30;

class TextMeasureCache {
 public:
  QRect Measure(const QFont& font, const QString& text, int width, int flags);

 private:
  QHash<QString, QRect> entries_;
};

class QtDrawContext : public DrawContext {
 public:
  explicit QtDrawContext(QPainter& painter, TextMeasureCache* cache = nullptr);
  void SetTextColor(COLORREF color) override;
  void SetBkMode(BackgroundMode mode) override;
  void SelectFont(const Font& font) override;
  void FillSolidRect(const Rect& rect, COLORREF color) override;
  int DrawText(const std::u16string& text, Rect& rect, unsigned format) override;

 private:
  QPainter& painter_;
  TextMeasureCache* cache_;
  QColor textColor_{Qt::black};
  BackgroundMode mode_ = OPAQUE;
};

// The owner-drawn list: rows of variable height, no data, painted by the
// owner one row at a time, scrolled by whole rows.
class ListBoxView : public QAbstractScrollArea {
 public:
  ListBoxView(QWidget* parent, Dialog& owner, ControlData& data);

  int AddRow();
  void Reset();
  int Count() const { return static_cast<int>(heights_.size()); }
  int Selection() const { return selection_; }
  void Select(int row, bool byUser, bool notifyUnchanged = false);
  int Top() const { return top_; }
  void SetTop(int row);
  void SetRowHeight(int row, int height);
  int RowHeight(int row) const;
  int RowAt(int y) const;  // -1 below the last row

  // Paint events and update requests, for tests of redrawing.
  int paints() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  int MaxTop() const;
  void ClampTop();
  void ScheduleRepaint();
  int VisibleHeight() const;
  void ScrollIntoView(int row);
  void UpdateScrollBar();
  void UserSelect(int row, bool notifyUnchanged);
  int LastFullyVisible() const;

  Dialog& owner_;
  ControlData& data_;
  std::vector<int> heights_;
  int selection_ = -1;
  int top_ = 0;
  int paints_ = 0;
  bool syncingBar_ = false;
  bool repaintPending_ = false;
  TextMeasureCache measures_;
};

// The dialog window: hands size, keys and closing to its Dialog.
class DialogWindow : public QDialog {
 public:
  DialogWindow(QWidget* parent, Dialog& owner);

  // Sizes the outer rectangle, frame included. The frame is known only once
  // the window is shown (and, with a window manager, framed): an outer size
  // asked for before is applied again when the frame becomes known.
  void ResizeOuter(int width, int height);

  // Qt's own ways of ending a dialog go to the Dialog's handlers, so that
  // every end runs through them.
  void accept() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ApplyPendingOuter();

  Dialog& owner_;
  QSize pendingOuter_;  // invalid when none waits for the frame
  QSize frameAtResize_;
};

struct DialogData {
  explicit DialogData(const DialogTemplate& t) : tpl(t) {}
  const DialogTemplate& tpl;
  Dialog* parent = nullptr;
  DialogWindow* window = nullptr;
  std::map<int, ControlData> controls;
  QEventLoop* loop = nullptr;
  bool created = false;
  bool modal = false;  // run by DoModal: holds the other windows' input
  bool ended = false;
  int result = 0;
  bool repaintPending = false;  // an InvalidateSoon waits for its frame
  QFont font;  // the template's font, as the machine has it
  int avgCharWidth = 0;
  int charHeight = 0;
};

}  // namespace tolvesk
