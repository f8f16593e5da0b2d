// Child controls of a dialog: push buttons, check boxes, edit fields and
// the list box. A control object is bound to the dialog's control of an id
// (DataExchange::Control); until then its operations do nothing.
#pragma once

#include <string>

#include "platform/font.h"
#include "platform/list_frame.h"
#include "platform/win_types.h"

namespace tolvesk {

struct ControlData;  // the window system's control, defined by the back end
class Dialog;
class DrawContext;

class Control {
 public:
  Control() = default;
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  bool IsBound() const { return data_ != nullptr; }
  int GetDlgCtrlID() const;
  void EnableWindow(bool enabled);
  bool IsWindowEnabled() const;
  // Position and size in the parent's client coordinates.
  void MoveWindow(int x, int y, int width, int height, bool repaint = true);
  Rect GetWindowRectInParent() const;
  void SetWindowText(const std::u16string& text);
  std::u16string GetWindowText() const;
  void SetFont(const Font& font, bool redraw = true);
  void Invalidate();

  // Used by the back end when binding.
  void Bind(ControlData* data);
  ControlData* data() const { return data_; }

 protected:
  virtual void OnBound() {}
  ControlData* data_ = nullptr;
};

class Button : public Control {};
class Edit : public Control {};

class CheckBox : public Control {
 public:
  bool GetCheck() const;
  void SetCheck(bool checked);
};

// A drop-down list of texts to choose one from; the user cannot type into
// it. The owner gets CBN_SELCHANGE when the user chooses another entry,
// never for the program's own SetCurSel.
class ComboBox : public Control {
 public:
  void ResetContent();
  int AddString(const std::u16string& text);  // appends; its index
  int GetCount() const;
  int GetCurSel() const;  // -1 for none
  void SetCurSel(int index);  // -1 or an index out of range: none chosen
  std::u16string GetLBText(int index) const;  // empty out of range
};

// What a list asks its owner about a row.
struct MeasureItemRequest {
  int controlId = 0;
  int row = 0;
  int itemHeight = 0;  // the owner sets it
};

struct DrawItemRequest {
  int controlId = 0;
  int row = 0;
  Rect rect;              // the row in the list's client coordinates
  bool selected = false;  // the list shows the row as selected
  DrawContext* dc = nullptr;
  // Set by the list before a frame: the owner gives the row its height as
  // it would draw it now and describes it in `look`, drawing nothing (the
  // context then only measures).
  bool describeOnly = false;
  // Set by the owner, drawing or describing: everything the row's pixels
  // depend on apart from its position, as one text. Rows that kept their
  // look need not be drawn again; an empty look is drawn every time.
  std::u16string look;
};

// The owner's description of its list's rows for a frame: each row as it
// would draw it now (describeOnly), measured in `measuring`.
DescribeRow OwnerDescribesRows(Dialog& owner, int listId, DrawContext& measuring);

// A list box whose rows are drawn by its owner, with variable heights and no
// data. The owner gets a measure request for each added row, a draw request
// for each visible row it has to draw, and a selection-change notification
// only when the user changes the selection with the mouse or the keyboard.
class ListBox : public Control {
 public:
  int AddString();  // appends an empty row; its index
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;  // -1 for none
  // Selects the row and scrolls it into view; -1 or a row out of range
  // clears the selection. No notification.
  void SetCurSel(int row);
  int GetTopIndex() const;
  void SetTopIndex(int row);  // clamped to the rows that can be on top
  // The row's height from the low 16 bits of height; the list redraws only
  // when the height changes. A selected row wholly in view (or on top, when
  // it is taller than the list) stays so when its height, or the height of
  // a row above it, changes: the owner gives a row its real height when it
  // first draws it, after selecting has scrolled it into view.
  void SetItemHeight(int row, int height);
  int GetItemHeight(int row) const;  // -1 for a row out of range
  Rect GetClientRect() const;        // the rows' area
  // At the next frame, draws again every visible row whose look changed
  // (DrawItemRequest::look), moving the rows that only moved. Marks in a
  // row give one frame.
  void RedrawChangedRowsSoon();

  // The right button pressed at (x, y) in client coordinates. The default
  // does nothing: a right press never changes the selection.
  virtual void OnRButtonDown(int x, int y);
};

}  // namespace tolvesk
