// The settings button as the main dialog runs it: the settings dialog over
// the main dialog, the list's font pair remade in the main dialog's fonts,
// and the row heights, the save and the selection mirror afterwards.
#pragma once

namespace tolvesk {

class MainDialog;
class FontChooser;
class ColorChooser;

void RunSettingsButton(MainDialog& dialog, FontChooser& fontChooser, ColorChooser& colorChooser);

}  // namespace tolvesk
