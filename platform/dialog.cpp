// What a dialog does the same on every back end: its record (ended, the
// result, the template's font), the data exchange both ways, and OK and
// Cancel ending the dialog.
#include "platform/dialog.h"

#include "platform/font.h"
#include "platform/records.h"

namespace tolvesk {

LOGFONTW TemplateFontDescription(const DialogTemplate& tpl) {
  LOGFONTW d;
  d.lfHeight = -MulDiv(tpl.fontPoints, ScreenLogPixelsY(), 72);
  d.lfWeight = 400;
  d.lfCharSet = 128;
  SetFaceName(d, tpl.fontFace);
  return d;
}

bool Dialog::IsEnded() const { return RecordOf(*data_).ended; }
int Dialog::Result() const { return RecordOf(*data_).result; }

LOGFONTW Dialog::DialogFont() const { return TemplateFontDescription(RecordOf(*data_).tpl); }

int Dialog::LogPixelsY() const { return ScreenLogPixelsY(); }

void DataExchange::Control(int id, tolvesk::Control& control) {
  if (!control.IsBound()) control.Bind(dialog_.ControlById(id));
}

bool Dialog::UpdateData(bool saveAndValidate) {
  DataExchange dx(*this, saveAndValidate);
  DoDataExchange(dx);
  return true;
}

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

void Dialog::OnClose() { OnCancel(); }

}  // namespace tolvesk
