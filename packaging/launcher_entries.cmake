# Writes the desktop entry and the D-Bus service file for the prefix an install goes to (which
# `cmake --install --prefix` can change after configuring), so both start the installed program.
# Run from the install script with ZEL_SOURCE_DIR, ZEL_OUTPUT_DIR, ZEL_IDENTIFIER and ZEL_BINDIR set.
if(IS_ABSOLUTE "${ZEL_BINDIR}")
  set(ZEL_DESKTOP_EXEC "${ZEL_BINDIR}/zelora")
else()
  set(ZEL_DESKTOP_EXEC "${CMAKE_INSTALL_PREFIX}/${ZEL_BINDIR}/zelora")
endif()
# Exec lines take a path with spaces in double quotes; characters the entry format would need escaped
# twice have no place in an install prefix.
if(NOT ZEL_DESKTOP_EXEC MATCHES "^[A-Za-z0-9/._+ -]+$")
  message(FATAL_ERROR "the install prefix holds characters a launcher's Exec line cannot carry: ${ZEL_DESKTOP_EXEC}")
elseif(ZEL_DESKTOP_EXEC MATCHES " ")
  set(ZEL_DESKTOP_EXEC "\"${ZEL_DESKTOP_EXEC}\"")
endif()
set(ZEL_DBUS_ACTIVATABLE true)
configure_file(${ZEL_SOURCE_DIR}/com.zelora.app.desktop.in ${ZEL_OUTPUT_DIR}/${ZEL_IDENTIFIER}.desktop @ONLY)
configure_file(${ZEL_SOURCE_DIR}/com.zelora.app.service.in ${ZEL_OUTPUT_DIR}/${ZEL_IDENTIFIER}.service @ONLY)
