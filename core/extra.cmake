# Firmware packages are checked against a detached signature before the hand-off.
find_package(OpenSSL REQUIRED)
target_link_libraries(kx_core PUBLIC OpenSSL::Crypto)
