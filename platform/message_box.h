// The modal message box with one OK button. Tests answer it through the
// seam instead of seeing a box: the seam records the text and caption and
// the call returns at once.
#pragma once

#include <functional>
#include <string>

namespace tolvesk {

// Shows the box on the user-interface thread and returns when it is closed.
void ShowMessageBox(const std::u16string& text, const std::u16string& caption);

using MessageBoxSeam = std::function<void(const std::u16string& text, const std::u16string& caption)>;
// With a seam set, ShowMessageBox calls it instead of showing a box. An empty
// function restores the real box.
void SetMessageBoxSeam(MessageBoxSeam seam);

}  // namespace tolvesk
