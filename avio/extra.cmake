# The modulation samples are specified in plain double and single precision:
# no fused multiply-add may change them.
target_compile_options(kx_avio PRIVATE -ffp-contract=off)
