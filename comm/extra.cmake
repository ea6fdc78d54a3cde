# VXI-11: the XDR code is generated from comm/vxi11.x with rpcgen into the build
# tree, and the RPC library is libtirpc.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TIRPC REQUIRED IMPORTED_TARGET libtirpc)
find_program(KX_RPCGEN rpcgen REQUIRED)

set(KX_VXI11_GEN_DIR "${CMAKE_BINARY_DIR}/generated/comm")
set(KX_VXI11_X "${CMAKE_SOURCE_DIR}/comm/vxi11.x")
# rpcgen names the header in the generated source as given on its command line,
# so it runs in the output folder on a copy of the definition.
add_custom_command(
  OUTPUT "${KX_VXI11_GEN_DIR}/vxi11.h" "${KX_VXI11_GEN_DIR}/vxi11_xdr.c"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${KX_VXI11_GEN_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy "${KX_VXI11_X}" "${KX_VXI11_GEN_DIR}/vxi11.x"
  COMMAND ${CMAKE_COMMAND} -E rm -f vxi11.h vxi11_xdr.c
  COMMAND ${KX_RPCGEN} -h -o vxi11.h vxi11.x
  COMMAND ${KX_RPCGEN} -c -o vxi11_xdr.c vxi11.x
  WORKING_DIRECTORY "${KX_VXI11_GEN_DIR}"
  DEPENDS "${KX_VXI11_X}"
  COMMENT "Generating the VXI-11 XDR code"
  VERBATIM)
set_source_files_properties("${KX_VXI11_GEN_DIR}/vxi11_xdr.c" PROPERTIES
  GENERATED TRUE
  COMPILE_OPTIONS "-Wno-unused-variable")
set_source_files_properties("${KX_VXI11_GEN_DIR}/vxi11.h" PROPERTIES GENERATED TRUE)
target_sources(kx_comm PRIVATE "${KX_VXI11_GEN_DIR}/vxi11_xdr.c" "${KX_VXI11_GEN_DIR}/vxi11.h")
target_link_libraries(kx_comm PUBLIC PkgConfig::TIRPC)
