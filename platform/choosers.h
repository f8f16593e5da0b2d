// The two platform choosers behind the settings dialog's buttons. The window
// side answers with the real font and colour dialogs (ScreenFontChooser and
// PlainColorChooser, in the window library); tests answer with a chooser
// that returns OK with a given font or colour. A chooser is modal: while it
// is open, the windows under it take no input.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace tolvesk {

class FontChooser {
 public:
  virtual ~FontChooser() = default;
  // Starts from `font` and offers screen fonts only (no strike-out,
  // underline or colour choice). True on OK with the answer in `font`;
  // false, with `font` untouched, otherwise. Every back end builds its
  // answer with FontChooserAnswer below.
  virtual bool Choose(LOGFONTW& font) = 0;
};

// A font as a font chooser lists it: what it showed when it opened, or what
// the user had picked in it when OK was pressed.
struct FontChooserPick {
  std::u16string face;
  int tenthsOfPoint = 0;  // the size, in tenths of a point
  int weight = 400;       // 100 to 900, 400 normal, 700 bold
  bool italic = false;
  // The character set and pitch-and-family of the picked face, where the
  // chooser knows them; -1 where it does not.
  int charSet = -1;
  int pitchAndFamily = -1;
};

// The chooser's answer on OK, the same on every back end:
// - It starts from `start` as it is, all 92 bytes: OK with nothing changed
//   gives back exactly the font the chooser started from.
// - Strike-out and underline are off, whatever the start had: the chooser
//   offers neither, so its answer has neither.
// - Only what the user changed in the chooser (`chosen` differs from
//   `shown`) is taken from it:
//   - another face: lfFaceName (cut to 31 units), and lfCharSet and
//     lfPitchAndFamily where the pick knows them;
//   - another size: lfHeight = -MulDiv(points, logPixelsY, 72), computed
//     from tenths of a point so that whole points give exactly that (at
//     least one pixel; sizes beyond 10,000 points are held there);
//   - a change of face or size also sets lfWidth 0 (an average width
//     belongs to one face at one size; 0 lets the face choose its own);
//   - another style: lfWeight and lfItalic.
// A face the machine lacks is shown by the chooser as the face it falls
// back to; unless the user picks another face it stays in the answer, so a
// file carried between machines keeps its font.
LOGFONTW FontChooserAnswer(const LOGFONTW& start, const FontChooserPick& shown, const FontChooserPick& chosen,
                           int logPixelsY);

class ColorChooser {
 public:
  virtual ~ColorChooser() = default;
  // Starts from `color`. True on OK with the choice in `color`; false,
  // with `color` untouched, otherwise.
  virtual bool Choose(COLORREF& color) = 0;
};

// Picks one existing file to open, such as the voice file of the speech
// settings.
class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Starts in the folder of `path` (or the machine's usual place when it
  // has none) and lists the files whose names end in `extension` ("htsvoice",
  // without the dot; every file is one choice away). True on OK with the
  // chosen file's full path in `path`, UTF-8; false, with `path` untouched,
  // otherwise. The working folder stays as it was.
  virtual bool Choose(const std::u16string& title, const std::u16string& kindName, const std::string& extension,
                      std::string& path) = 0;
};

// The platform's dialog for opening a file, without a parent window.
class OpenFileChooser : public FileChooser {
 public:
  bool Choose(const std::u16string& title, const std::u16string& kindName, const std::string& extension,
              std::string& path) override;
};

// The platform's font dialog, screen fonts only, without a parent window.
class ScreenFontChooser : public FontChooser {
 public:
  bool Choose(LOGFONTW& font) override;
};

// The platform's colour dialog, without a parent window or flags of ours.
class PlainColorChooser : public ColorChooser {
 public:
  bool Choose(COLORREF& color) override;
};

}  // namespace tolvesk
