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
#include <QScrollBar>
#include <QString>
#include <QWidget>

#include <cstdint>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/draw_context.h"
#include "platform/font.h"
#include "platform/frame_clock.h"
#include "platform/list_frame.h"
#include "platform/records.h"

namespace tolvesk {

QString ToQString(const std::u16string& text);
std::u16string FromQString(const QString& text);
QColor ToQColor(COLORREF color);
// Whether the machine has a font family of this name, in any of its names.
bool IsInstalledFamily(const QString& family);

struct FontData : FontRecord {
  QFont font;
};
QFont ToQFont(const LOGFONTW& description);
// The font a dialog of this template and its controls are drawn in.
QFont DialogQFont(const DialogTemplate& tpl);
// The font of a font object; the application's font for a null one.
QFont QFontOf(const Font& font);

class ListBoxView;

struct ControlData : ControlRecord {
  QPointer<QWidget> widget;
  ListBoxView* list = nullptr;  // for a list box
};

// Asks the dialog's frame clock for the next frame: the timer starts unless
// a frame is pending. One clock per dialog serves the window title, the
// window and its lists, so a frame paints once.
void RequestFrame(Dialog& dialog);

// Remembers laid-out texts: the lines of a text as the platform's text
// drawing breaks and places them, with the height it needs, laid out and
// shaped once and then measured and drawn again from memory. A comment stays
// on screen for many frames, and laying out Japanese text is the dearest
// part of drawing it. Bounded: a long stream brings ever new texts, and only
// the texts of recently drawn rows are kept (a few for each of the list's
// 500 rows at most).
class TextLayoutCache {
 public:
  TextLayoutCache();
  ~TextLayoutCache();
  TextLayoutCache(const TextLayoutCache&) = delete;
  TextLayoutCache& operator=(const TextLayoutCache&) = delete;

  // The rectangle the text needs from (0, 0) when wrapped (or not) within
  // `width` with the Qt alignment and wrap flags, as QFontMetrics's
  // boundingRect gives it.
  QRect Measure(const QFont& font, const QString& text, int width, int flags);
  // Draws the text into rect as QPainter::drawText(rect, flags, text) does;
  // the caller clips.
  void Draw(QPainter& painter, const QFont& font, const QString& text, const QRect& rect, int flags);

  int size() const;
  qsizetype units() const;  // the kept texts' length in code units

 private:
  struct Entry;
  Entry& Find(const QFont& font, const QString& text, int width, int flags);
  struct Data;
  std::unique_ptr<Data> d_;
};

// With Qt::TextWordWrap in the flags the layout cache takes: lines end at
// word breaks, and only a run too wide for a line is broken where the line
// ends (DT_EDITCONTROL). Qt's own text drawing has no flag for it.
constexpr int kTextBreakLongRuns = Qt::TextWrapAnywhere;

// A drawing context on a QPainter; without one it only measures. Without a
// cache of the caller's it lays texts out in one of its own.
class QtDrawContext : public DrawContext {
 public:
  explicit QtDrawContext(QPainter* painter, TextLayoutCache* cache = nullptr);
  ~QtDrawContext() override;
  void SetTextColor(COLORREF color) override;
  void SetBkMode(BackgroundMode mode) override;
  void SelectFont(const Font& font) override;
  void FillSolidRect(const Rect& rect, COLORREF color) override;
  int DrawText(const std::u16string& text, Rect& rect, unsigned format) override;

 private:
  QPainter* painter_;
  std::unique_ptr<TextLayoutCache> ownCache_;
  TextLayoutCache* cache_;
  QFont font_;
  QColor textColor_{Qt::black};
  BackgroundMode mode_ = OPAQUE;
};

// The list's scroll bar: it repaints when what it shows changes, not when
// only its numbers do. A full list that follows the newest comment moves
// its range and page by a row or two with nearly every comment while the
// slider keeps its pixels.
class ListScrollBar : public QScrollBar {
 public:
  explicit ListScrollBar(QWidget* parent);

  // Paint events, for tests of repainting.
  int paints() const { return paints_; }

 protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Everything the scroll bar's pixels depend on that its numbers change:
  // the places of its parts and whether it stands at either end.
  struct Look {
    QRect slider, addPage, subPage, addLine, subLine;
    bool atMinimum = false;
    bool atMaximum = false;
    bool operator==(const Look&) const = default;
  };
  Look CurrentLook() const;

  std::optional<Look> painted_;  // the look on screen, when the whole bar shows it
  int paints_ = 0;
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

  // Marks the rows for the next frame: every visible row whose look has
  // changed is drawn again, rows that only moved are moved.
  void ScheduleRepaint();
  // The frame: the scroll bar follows, the owner describes the visible rows,
  // and only what changed is marked for painting.
  void Frame();

  // Paint events and the rows drawn, for tests of redrawing.
  int paints() const { return paints_; }
  int rowsDrawn() const { return rowsDrawn_; }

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
  int VisibleHeight() const;
  void ScrollIntoView(int row);
  bool SelectionWhollyInView() const;
  void UpdateScrollBar();
  void UserSelect(int row, bool notifyUnchanged);
  int LastFullyVisible() const;

  Dialog& owner_;
  ControlData& data_;
  std::vector<int> heights_;
  int selection_ = -1;
  int top_ = 0;
  int paints_ = 0;
  int rowsDrawn_ = 0;
  bool syncingBar_ = false;
  bool repaintPending_ = false;
  bool inFrame_ = false;
  // What is on screen; anything it does not know is drawn at the next frame.
  ScreenRecord record_;
  TextLayoutCache layouts_;
};

// The dialog window: hands size, keys and closing to its Dialog.
class DialogWindow : public QDialog {
 public:
  DialogWindow(QWidget* parent, Dialog& owner);

  // Sizes the outer rectangle, frame included. The frame is known only once
  // the window is shown (and, with a window manager, framed): an outer size
  // asked for before is applied again when the frame becomes known.
  void ResizeOuter(int width, int height);

  Dialog& owner() const { return owner_; }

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

struct DialogData : DialogRecord {
  explicit DialogData(const DialogTemplate& t) : DialogRecord(t) {}
  DialogWindow* window = nullptr;
  std::map<int, ControlData> controls;
  QEventLoop* loop = nullptr;
  bool modal = false;  // run by DoModal: holds the other windows' input
  // One pending frame serves the title, the window and the lists that
  // asked for it.
  FrameClock clock;
  QFont font;  // the template's font, as the machine has it
  int avgCharWidth = 0;
  int charHeight = 0;
};

}  // namespace tolvesk
