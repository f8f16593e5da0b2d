// What every back end keeps of a control, a dialog, a font and a call
// carrier, whatever else its window system needs: each back end's data
// (ControlData, DialogData, FontData, UiCallData) is its record and more.
// The operations that only read or write the record are written once, in
// platform/.
#pragma once

#include "platform/dialog_template.h"
#include "platform/ui_call_queue.h"
#include "platform/win_types.h"

namespace tolvesk {

class Dialog;
class ListBox;
struct ControlData;
struct DialogData;
struct FontData;
struct UiCallData;

struct ControlRecord {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  ListBox* boundList = nullptr;  // the list member bound to it, for its right press
};

struct DialogRecord {
  explicit DialogRecord(const DialogTemplate& t) : tpl(t) {}
  const DialogTemplate& tpl;
  Dialog* parent = nullptr;
  bool created = false;
  bool ended = false;
  int result = 0;
};

struct FontRecord {
  LOGFONTW description;
};

struct UiCallRecord {
  UiCallQueue queue;
};

// The record of a back end's data, given by the back end.
ControlRecord& RecordOf(ControlData& data);
DialogRecord& RecordOf(DialogData& data);
const FontRecord& RecordOf(const FontData& data);
UiCallRecord& RecordOf(UiCallData& data);

}  // namespace tolvesk
