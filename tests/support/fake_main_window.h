// A main window for tests of the core: it answers the list requests as the
// platform's list box does (count, selection -1 or a row, selecting scrolls
// into view, out-of-range selects nothing, top index clamped) and records
// everything else. Thread-safe: RelayThread calls it while tests read it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "state/main_window_ops.h"

namespace tolvesk {

struct AppState;

class FakeMainWindow : public MainWindowOps {
 public:
  // With `app`, ShowStatus records app.main.statusText (read under the
  // exclusive access) and list steps check that uiBusy is clear.
  explicit FakeMainWindow(AppState* app = nullptr, int visibleRows = 5);

  // Counts the requests, runs the steps, then the hook set for after them.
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

  // What the tests look at; each getter copies under the fake's own lock.
  std::vector<std::u16string> statuses() const;
  std::vector<std::u16string> titles() const;
  std::vector<std::u16string> fatalErrors() const;
  std::vector<std::pair<std::u16string, std::u16string>> messageBoxes() const;  // text, caption
  std::vector<Rect> moves() const;
  int refreshes() const;
  int requests() const;  // RunSteps calls
  bool latestEnabled() const;
  int rowHeight(int row) const;
  // List steps (add, reset, select, top index) made while uiBusy was set.
  int busyViolations() const { return busyViolations_.load(); }

  // Test set-up: the answers of the window-side queries.
  void setRows(int count, int selection, int top);
  void setWindowRect(const Rect& r);
  void setDialogFont(const LOGFONTW& f);
  void setNormalFont(const LOGFONTW& f);
  // Runs inside MessageBox, on the caller's thread, before it returns.
  void setOnMessageBox(std::function<void()> fn);
  // Runs after the steps of each request, as the window's own thread would
  // between requests.
  void setAfterSteps(std::function<void()> fn);

 private:
  void CheckBusy();
  int MaxTop() const;  // under mutex_

  AppState* app_;
  int visibleRows_;
  mutable std::mutex mutex_;
  int count_ = 0;
  int selection_ = -1;
  int top_ = 0;
  std::vector<int> heights_;
  bool latestEnabled_ = false;
  int refreshes_ = 0;
  int requests_ = 0;
  std::function<void()> afterSteps_;
  std::vector<std::u16string> statuses_;
  std::vector<std::u16string> titles_;
  std::vector<std::u16string> fatalErrors_;
  std::vector<std::pair<std::u16string, std::u16string>> messageBoxes_;
  std::vector<Rect> moves_;
  Rect windowRect_{100, 100, 900, 300};
  LOGFONTW dialogFont_;
  LOGFONTW normalFont_;
  std::function<void()> onMessageBox_;
  std::atomic<int> busyViolations_{0};
};

}  // namespace tolvesk
