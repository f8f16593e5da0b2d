/*
 * Carries each window operation from the relay thread to the user-interface thread by wrapping it
 * in a lambda for `call_.Run`, which runs it against `target_`. The lambdas capture arguments and
 * result variables by reference, which is sound only because the caller waits until the lambda has
 * finished. Separate calls are separate crossings, so the window may change between them; steps
 * that must see one state belong together in `RunSteps`.
 */
#include "app/marshalled_window_ops.h"

namespace tolvesk {

// On the user-interface thread the steps' calls go straight to the window.
bool MarshalledWindowOps::RunSteps(const std::function<void(MainWindowOps& window)>& steps) {
  // Passes `target_`, not this object, so the whole group costs one crossing; the result is what
  // `Run` reports.
  return call_.Run([&] { steps(target_); });
}
void MarshalledWindowOps::ShowStatus() { call_.Run([&] { target_.ShowStatus(); }); }
void MarshalledWindowOps::Refresh() { call_.Run([&] { target_.Refresh(); }); }
void MarshalledWindowOps::SetTitle(const std::u16string& title) { call_.Run([&] { target_.SetTitle(title); }); }
void MarshalledWindowOps::AddRow() { call_.Run([&] { target_.AddRow(); }); }
void MarshalledWindowOps::ResetRows() { call_.Run([&] { target_.ResetRows(); }); }

int MarshalledWindowOps::RowCount() {
  // Stays 0, an empty list, when the window has ended and the lambda is not run.
  int count = 0;
  call_.Run([&] { count = target_.RowCount(); });
  return count;
}

int MarshalledWindowOps::CurrentSelection() {
  // Starts at -1 because 0 would name the first row.
  int row = -1;
  call_.Run([&] { row = target_.CurrentSelection(); });
  return row;
}

void MarshalledWindowOps::SetSelection(int row) { call_.Run([&] { target_.SetSelection(row); }); }

int MarshalledWindowOps::TopIndex() {
  int row = 0;
  call_.Run([&] { row = target_.TopIndex(); });
  return row;
}

void MarshalledWindowOps::SetTopIndex(int row) { call_.Run([&] { target_.SetTopIndex(row); }); }
void MarshalledWindowOps::SetRowHeight(int row, int height) { call_.Run([&] { target_.SetRowHeight(row, height); }); }
void MarshalledWindowOps::EnableLatestButton(bool enabled) { call_.Run([&] { target_.EnableLatestButton(enabled); }); }

Rect MarshalledWindowOps::WindowRect() {
  Rect r;
  call_.Run([&] { r = target_.WindowRect(); });
  return r;
}

void MarshalledWindowOps::MoveWindowTo(const Rect& r) { call_.Run([&] { target_.MoveWindowTo(r); }); }

LOGFONTW MarshalledWindowOps::DialogFont() {
  LOGFONTW f;
  call_.Run([&] { f = target_.DialogFont(); });
  return f;
}

LOGFONTW MarshalledWindowOps::NormalFontDescription() {
  LOGFONTW f;
  call_.Run([&] { f = target_.NormalFontDescription(); });
  return f;
}

void MarshalledWindowOps::MessageBox(const std::u16string& text, const std::u16string& caption) {
  call_.Run([&] { target_.MessageBox(text, caption); });
}

void MarshalledWindowOps::FatalError(const std::u16string& text) { call_.Run([&] { target_.FatalError(text); }); }

}  // namespace tolvesk
