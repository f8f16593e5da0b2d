// What the controls do the same on every back end: their record (the id,
// the bound list) and the owner's description of a list's rows.
#include "platform/controls.h"

#include <utility>

#include "platform/dialog.h"
#include "platform/records.h"

namespace tolvesk {

Control::~Control() {
  if (data_ != nullptr && RecordOf(*data_).boundList == this) RecordOf(*data_).boundList = nullptr;
}

void Control::Bind(ControlData* data) {
  data_ = data;
  if (auto* list = dynamic_cast<ListBox*>(this); list != nullptr && data != nullptr) RecordOf(*data).boundList = list;
  OnBound();
}

int Control::GetDlgCtrlID() const { return data_ != nullptr ? RecordOf(*data_).id : 0; }

DescribeRow OwnerDescribesRows(Dialog& owner, int listId, DrawContext& measuring) {
  return [&owner, listId, &measuring](int row, const Rect& rect, bool selected) {
    DrawItemRequest request;
    request.controlId = listId;
    request.row = row;
    request.rect = rect;
    request.selected = selected;
    request.dc = &measuring;
    request.describeOnly = true;
    owner.OnDrawItem(request);
    return std::move(request.look);
  };
}

}  // namespace tolvesk
