// What the controls do the same on every back end.
#include "platform/controls.h"

#include <utility>

#include "platform/dialog.h"

namespace tolvesk {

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
