# The XML capability report is built and written by Mini-XML.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MXML REQUIRED IMPORTED_TARGET mxml)
target_link_libraries(kx_tree PUBLIC PkgConfig::MXML)
