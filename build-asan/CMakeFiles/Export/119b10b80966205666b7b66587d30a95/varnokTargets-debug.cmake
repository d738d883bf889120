#----------------------------------------------------------------
# Generated CMake target import file for configuration "Debug".
#----------------------------------------------------------------

# Commands may need to know the format version.
set(CMAKE_IMPORT_FILE_VERSION 1)

# Import target "varnok::varnok" for configuration "Debug"
set_property(TARGET varnok::varnok APPEND PROPERTY IMPORTED_CONFIGURATIONS DEBUG)
set_target_properties(varnok::varnok PROPERTIES
  IMPORTED_LOCATION_DEBUG "${_IMPORT_PREFIX}/lib/libvarnok.so.0.0.0"
  IMPORTED_SONAME_DEBUG "libvarnok.so.0"
  )

list(APPEND _cmake_import_check_targets varnok::varnok )
list(APPEND _cmake_import_check_files_for_varnok::varnok "${_IMPORT_PREFIX}/lib/libvarnok.so.0.0.0" )

# Commands beyond this point should not need to know the version.
set(CMAKE_IMPORT_FILE_VERSION)
