# What differs between the two packages, read by cpack for each generator.
if(CPACK_GENERATOR STREQUAL "DEB")
  # A system install under /usr, updated by the system's package manager.
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_INSTALLED_DIRECTORIES "${CPACK_MENVO_SYSTEM_EXTRA};.")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  # A folder to unpack anywhere, with install.sh and VERSION beside bin/ and share/.
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_MENVO_ARCHIVE_NAME}")
  set(CPACK_INSTALLED_DIRECTORIES "${CPACK_MENVO_ARCHIVE_EXTRA};.")
endif()
