// The comment list (control 1008): an owner-drawn list whose rows carry no
// data. A right press runs the row actions through onRightPress, which the
// main window wires to the moderation handler; the press never changes the
// selection.
#pragma once

#include <functional>

#include "platform/controls.h"

namespace tolvesk {

class CommentListBox : public ListBox {
 public:
  std::function<void(int x)> onRightPress;

  void OnRButtonDown(int x, int y) override;
};

}  // namespace tolvesk
