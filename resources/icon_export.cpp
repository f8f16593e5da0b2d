// icon_export <folder>: writes icon 128 as the icon theme's PNG files and the
// Windows icon file into <folder> (created beforehand by the build). A host
// tool of the build; it links nothing beyond the standard library.
#include <cstdio>
#include <string>

#include "resources/icon_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icon_export <folder>\n");
    return 2;
  }
  std::string error;
  if (!tolvesk::WriteIconFiles(argv[1], error)) {
    std::fprintf(stderr, "icon_export: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
