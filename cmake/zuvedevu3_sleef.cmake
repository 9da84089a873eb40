# SLEEF, the vector math of the CPU backend's normal fill, as the imported target
# zuvedevu3::sleef, found by its library and header (Debian's libsleef-dev installs no CMake
# package). Used by the build and, installed beside it, by the package config, since a static
# library leaves the link to its users.
if(NOT TARGET zuvedevu3::sleef)
  find_library(ZUVEDEVU3_SLEEF_LIBRARY NAMES sleef)
  find_path(ZUVEDEVU3_SLEEF_INCLUDE_DIR NAMES sleef.h)
  if(ZUVEDEVU3_SLEEF_LIBRARY AND ZUVEDEVU3_SLEEF_INCLUDE_DIR)
    add_library(zuvedevu3::sleef UNKNOWN IMPORTED)
    set_target_properties(zuvedevu3::sleef PROPERTIES
      IMPORTED_LOCATION "${ZUVEDEVU3_SLEEF_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${ZUVEDEVU3_SLEEF_INCLUDE_DIR}")
  endif()
endif()
