// The main window's operations as RelayThread reaches them: each call is
// carried out on the user-interface thread while the relay waits. Once the
// main window has ended, the calls are inert: they return at once with
// neutral answers and touch nothing.
#pragma once

#include "state/main_window_ops.h"
#include "platform/ui_call.h"

namespace tolvesk {

class MarshalledWindowOps : public MainWindowOps {
 public:
  // target is called on the user-interface thread only.
  MarshalledWindowOps(MainWindowOps& target, UiCall& call) : target_(target), call_(call) {}

  bool RunSteps(const std::function<void(MainWindowOps& window)>& steps) override;
  void ShowStatus() override;
  void Refresh() override;
  void SetTitle(const std::u16string& title) override;
  void AddRow() override;
  void ResetRows() override;
  int RowCount() override;
  int CurrentSelection() override;
  void SetSelection(int row) override;
  int TopIndex() override;
  void SetTopIndex(int row) override;
  void SetRowHeight(int row, int height) override;
  void EnableLatestButton(bool enabled) override;
  Rect WindowRect() override;
  void MoveWindowTo(const Rect& r) override;
  LOGFONTW DialogFont() override;
  LOGFONTW NormalFontDescription() override;
  void MessageBox(const std::u16string& text, const std::u16string& caption) override;
  void FatalError(const std::u16string& text) override;

 private:
  MainWindowOps& target_;
  UiCall& call_;
};

}  // namespace tolvesk
