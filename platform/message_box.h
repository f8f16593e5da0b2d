// The modal message box with one OK button. Tests answer it through the
// seam instead of seeing a box: the seam records the text and caption and
// the call returns at once.
#pragma once

#include <functional>
#include <string>

namespace tolvesk {

// Shows the box on the user-interface thread and returns when it is closed.
// While it is open, the window under it takes no input.
//
// The text and the caption are shown as plain text, exactly as given, on
// every back end: they often carry what a chat user wrote (a comment, a
// user name), and nothing a chat user sends may change how the box looks
// or behaves. A back end whose box could read markup ("<b>", "<img>", "&lt;")
// turns that off; one whose box is plain by nature keeps it so.
void ShowMessageBox(const std::u16string& text, const std::u16string& caption);

using MessageBoxSeam = std::function<void(const std::u16string& text, const std::u16string& caption)>;
// With a seam set, ShowMessageBox calls it instead of showing a box. An empty
// function restores the real box.
void SetMessageBoxSeam(MessageBoxSeam seam);

// For the back ends' ShowMessageBox: hands the box to the seam when one is
// set and returns true; false when the real box is to be shown.
bool AnswerThroughMessageBoxSeam(const std::u16string& text, const std::u16string& caption);

}  // namespace tolvesk
