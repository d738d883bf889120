#----------------------------------------------------------------
# Generated CMake target import file for configuration "RelWithDebInfo".
#----------------------------------------------------------------

# Commands may need to know the format version.
set(CMAKE_IMPORT_FILE_VERSION 1)

# Import target "varnok::varnok" for configuration "RelWithDebInfo"
set_property(TARGET varnok::varnok APPEND PROPERTY IMPORTED_CONFIGURATIONS RELWITHDEBINFO)
set_target_properties(varnok::varnok PROPERTIES
  IMPORTED_LOCATION_RELWITHDEBINFO "${_IMPORT_PREFIX}/lib/libvarnok.so.0.0.0"
  IMPORTED_SONAME_RELWITHDEBINFO "libvarnok.so.0"
  )

list(APPEND _cmake_import_check_targets varnok::varnok )
list(APPEND _cmake_import_check_files_for_varnok::varnok "${_IMPORT_PREFIX}/lib/libvarnok.so.0.0.0" )

# Commands beyond this point should not need to know the version.
set(CMAKE_IMPORT_FILE_VERSION)
