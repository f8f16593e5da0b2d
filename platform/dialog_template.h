// A dialog template as data: the window and its controls, with positions and
// sizes in dialog units of the template's font.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvesk {

// ComboBox: a drop-down list of texts, one chosen, no typing. Its height in
// a template is that of the closed box; the list drops below it.
enum class ControlKind { PushButton, CheckBox, Edit, ListBox, Static, GroupBox, ComboBox };

// Control styles the back ends honour.
enum : std::uint32_t {
  kStyleDisabled = 0x1,
  kStyleReadOnly = 0x2,          // edit: no typing
  kStyleAutoHScroll = 0x4,       // edit: scrolls horizontally
  kStyleStaticEdge = 0x8,
  kStyleTabStop = 0x10,
  kStyleVScroll = 0x20,          // list: vertical scroll bar
  kStyleDisableNoScroll = 0x40,  // list: the scroll bar stays, disabled, when not needed
  kStyleOwnerDrawVariable = 0x80,
  kStyleNotify = 0x100,          // list: reports selection changes
  kStyleNoData = 0x200,          // list: rows carry no strings
  kStyleFlat = 0x400,            // push button: drawn flat, without the raised edge
};

// Window styles the back ends honour.
enum : std::uint32_t {
  kDialogCaption = 0x1,
  kDialogSysMenu = 0x2,
  kDialogSizingBorder = 0x4,
  kDialogMinimizeBox = 0x8,
  kDialogMaximizeBox = 0x10,
  kDialogAppWindow = 0x20,  // shown in the task bar
};

struct DialogItemTemplate {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  const char16_t* text = u"";
  std::uint32_t style = 0;
};

struct DialogTemplate {
  int id = 0;
  int cx = 0, cy = 0;  // dialog units
  const char16_t* caption = u"";
  const char16_t* fontFace = u"";
  int fontPoints = 0;
  std::uint32_t style = 0;
  std::vector<DialogItemTemplate> items;
};

}  // namespace tolvesk
