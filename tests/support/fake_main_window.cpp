/*
 * Stands in for the main window with a small list model and a log of calls. RunSteps hands the
 * fake itself to the steps, whose calls change the rows, selection and scroll position or append
 * to the records; the set-up methods preset the same state. One non-recursive mutex guards all of
 * this, so callbacks and the app's own lock are handled outside it. Steps that change rows,
 * selection or scrolling first note whether the app was marked busy.
 */
#include "tests/support/fake_main_window.h"

#include <algorithm>

#include "state/app_state.h"

namespace tolvesk {

// Without an app, the busy check is off and ShowStatus records empty texts.
FakeMainWindow::FakeMainWindow(AppState* app, int visibleRows) : app_(app), visibleRows_(visibleRows) {
  SetFaceName(dialogFont_, u"MS UI Gothic");
  dialogFont_.lfHeight = -16;
  dialogFont_.lfWeight = 400;
  dialogFont_.lfCharSet = 128;
  normalFont_ = dialogFont_;
}

// Runs before the caller locks mutex_ and needs no lock itself, as the counter is atomic. It
// counts a violation and lets the step go on.
void FakeMainWindow::CheckBusy() {
  if (app_ != nullptr && app_->store.uiBusy.load()) ++busyViolations_;
}

// The highest row that can be on top with the view still full: 12 rows with 5 visible give 7, 3
// rows give 0.
int FakeMainWindow::MaxTop() const { return std::max(0, count_ - visibleRows_); }

bool FakeMainWindow::RunSteps(const std::function<void(MainWindowOps& window)>& steps) {
  std::function<void()> after;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_;
    // Copied under the lock and called after it is released, as the steps and the hook may call
    // methods that lock mutex_ again. A hook set during the steps takes effect with the next
    // request.
    after = afterSteps_;
  }
  steps(*this);
  if (after) after();
  return true;
}

void FakeMainWindow::ShowStatus() {
  std::u16string text;
  if (app_ != nullptr) {
    // This lock is released before mutex_ is taken, so the two are never held together here. The
    // caller must not hold `access` already, or this would deadlock.
    std::lock_guard<std::mutex> lock(app_->access);
    text = app_->main.statusText;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  statuses_.push_back(text);
}

void FakeMainWindow::Refresh() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++refreshes_;
}

void FakeMainWindow::SetTitle(const std::u16string& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  titles_.push_back(title);
}

void FakeMainWindow::AddRow() {
  CheckBusy();
  std::lock_guard<std::mutex> lock(mutex_);
  ++count_;
  // heights_ keeps one entry per row, in step with count_; 0 means no height was set.
  heights_.push_back(0);
}

void FakeMainWindow::ResetRows() {
  CheckBusy();
  std::lock_guard<std::mutex> lock(mutex_);
  count_ = 0;
  selection_ = -1;
  top_ = 0;
  heights_.clear();
}

int FakeMainWindow::RowCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

int FakeMainWindow::CurrentSelection() {
  std::lock_guard<std::mutex> lock(mutex_);
  return selection_;
}

void FakeMainWindow::SetSelection(int row) {
  CheckBusy();
  std::lock_guard<std::mutex> lock(mutex_);
  // An invalid row clears the selection but leaves the scroll position alone.
  if (row < 0 || row >= count_) {
    selection_ = -1;
    return;
  }
  selection_ = row;
  if (row < top_) top_ = row;
  // Scrolls just far enough to make the row the last visible one: row 7 with 5 visible rows gives
  // top 3, showing rows 3 to 7.
  if (row >= top_ + visibleRows_) top_ = row - visibleRows_ + 1;
  top_ = std::clamp(top_, 0, MaxTop());
}

int FakeMainWindow::TopIndex() {
  std::lock_guard<std::mutex> lock(mutex_);
  return top_;
}

void FakeMainWindow::SetTopIndex(int row) {
  CheckBusy();
  std::lock_guard<std::mutex> lock(mutex_);
  top_ = std::clamp(row, 0, MaxTop());
}

void FakeMainWindow::SetRowHeight(int row, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keeps the low 16 bits: 65556 is stored as 20, and -1 as 65535. A row outside the list is
  // ignored.
  if (row >= 0 && row < count_) heights_[row] = height & 0xFFFF;
}

void FakeMainWindow::EnableLatestButton(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  latestEnabled_ = enabled;
}

Rect FakeMainWindow::WindowRect() {
  std::lock_guard<std::mutex> lock(mutex_);
  return windowRect_;
}

void FakeMainWindow::MoveWindowTo(const Rect& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  windowRect_ = r;
  // Moves made through the window interface are logged; setWindowRect changes the rectangle
  // without an entry.
  moves_.push_back(r);
}

LOGFONTW FakeMainWindow::DialogFont() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dialogFont_;
}

LOGFONTW FakeMainWindow::NormalFontDescription() {
  std::lock_guard<std::mutex> lock(mutex_);
  return normalFont_;
}

void FakeMainWindow::MessageBox(const std::u16string& text, const std::u16string& caption) {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messageBoxes_.emplace_back(text, caption);
    // The box is recorded first and the hook runs unlocked, so it can already read messageBoxes()
    // and call back into the fake.
    fn = onMessageBox_;
  }
  if (fn) fn();
}

void FakeMainWindow::FatalError(const std::u16string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  fatalErrors_.push_back(text);
}

std::vector<std::u16string> FakeMainWindow::statuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made before the lock goes, so the caller's list stays as it is while other threads
  // add more.
  return statuses_;
}
std::vector<std::u16string> FakeMainWindow::titles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return titles_;
}
std::vector<std::u16string> FakeMainWindow::fatalErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fatalErrors_;
}
std::vector<std::pair<std::u16string, std::u16string>> FakeMainWindow::messageBoxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messageBoxes_;
}
std::vector<Rect> FakeMainWindow::moves() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return moves_;
}
int FakeMainWindow::refreshes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refreshes_;
}
int FakeMainWindow::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}
bool FakeMainWindow::latestEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latestEnabled_;
}
int FakeMainWindow::rowHeight(int row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // -1 marks a row outside the list, apart from 0 for a row without a height.
  return row >= 0 && row < count_ ? heights_[row] : -1;
}

// Replaces the list without a busy check and drops old heights; `count` must not be negative. The
// selection does not scroll into view here, so a test can start with the selected row out of
// sight.
void FakeMainWindow::setRows(int count, int selection, int top) {
  std::lock_guard<std::mutex> lock(mutex_);
  count_ = count;
  heights_.assign(count, 0);
  selection_ = (selection >= 0 && selection < count) ? selection : -1;
  // MaxTop reads count_, which therefore has to be set before this.
  top_ = std::clamp(top, 0, MaxTop());
}
void FakeMainWindow::setWindowRect(const Rect& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  windowRect_ = r;
}
void FakeMainWindow::setDialogFont(const LOGFONTW& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  dialogFont_ = f;
}
void FakeMainWindow::setNormalFont(const LOGFONTW& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  normalFont_ = f;
}
void FakeMainWindow::setOnMessageBox(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  onMessageBox_ = std::move(fn);
}
// An empty function takes the hook away again.
void FakeMainWindow::setAfterSteps(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  afterSteps_ = std::move(fn);
}

}  // namespace tolvesk
