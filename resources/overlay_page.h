// The page Tolvesk answers to GET /overlay/ on its port (overlay_page.html):
// the comments it lists, for OBS's browser source.
#pragma once

#include <string_view>

namespace tolvesk {

std::string_view OverlayPageHtml();

}  // namespace tolvesk
