// The page Tolvesk answers to a plain GET / on its port (test_page.html):
// the user opens http://127.0.0.1:8888/ to check that comments reach the
// list and the speech server.
#pragma once

#include <string_view>

namespace tolvesk {

std::string_view TestPageHtml();

}  // namespace tolvesk
