# Run by `cmake --install` (and CPack): writes the menu launcher and the
# desktop entry with the absolute paths of the prefix being installed to.
cmake_path(ABSOLUTE_PATH TOLVESK_BINDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE OUTPUT_VARIABLE bindir)
cmake_path(ABSOLUTE_PATH TOLVESK_LAUNCHER_DIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
           OUTPUT_VARIABLE launcherdir)

# The launcher names the program inside single quotes: a quote in the path
# becomes '\''.
string(REPLACE "'" "'\\''" TOLVESK_PROGRAM "${bindir}/tolvesk")
configure_file("${TOLVESK_SOURCE_DIR}/tolvesk-menu.in" "${TOLVESK_STAGING_DIR}/tolvesk-menu" @ONLY)

# The entry's Exec key: the launcher as one quoted argument. Inside the
# quotes " ` $ and \ take a backslash; then the key's string rule doubles
# every backslash, and % is written %% as it is no field code.
set(exec "${launcherdir}/tolvesk-menu")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(TOLVESK_MENU_EXEC "\"${exec}\"")
configure_file("${TOLVESK_SOURCE_DIR}/tolvesk.desktop.in" "${TOLVESK_STAGING_DIR}/${TOLVESK_APP_ID}.desktop" @ONLY)
