# CMake generated Testfile for 
# Source directory: /work/main/tests
# Build directory: /work/main/build-asan/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build-asan/tests/varnok_unit[1]_include.cmake")
add_test([=[abi.layout_c]=] "/work/main/build-asan/tests/varnok_abi_c")
set_tests_properties([=[abi.layout_c]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;48;add_test;/work/main/tests/CMakeLists.txt;0;")
add_test([=[abi.layout_cxx]=] "/work/main/build-asan/tests/varnok_abi_cxx")
set_tests_properties([=[abi.layout_cxx]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;49;add_test;/work/main/tests/CMakeLists.txt;0;")
add_test([=[library.exports]=] "/work/main/tests/scripts/check_exports.sh" "/work/main/build-asan/libvarnok.so.0.0.0" "/work/main/src/libvarnok.map" "sanitized")
set_tests_properties([=[library.exports]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;52;add_test;/work/main/tests/CMakeLists.txt;0;")
add_test([=[library.rootpath_namespace]=] "/work/main/tests/scripts/rootpath_namespace.sh" "/work/main/build-asan/tests/varnok_rootpath_check")
set_tests_properties([=[library.rootpath_namespace]=] PROPERTIES  SKIP_RETURN_CODE "77" _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;61;add_test;/work/main/tests/CMakeLists.txt;0;")
add_test([=[library.install_consumer]=] "/work/main/tests/scripts/install_consumer.sh" "/work/main/build-asan" "/work/main/tests/consumer" "/usr/bin/cmake" "/usr/bin/cc")
set_tests_properties([=[library.install_consumer]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;68;add_test;/work/main/tests/CMakeLists.txt;0;")
