# The calibration lookups are bit-exact hardware words: no contraction of a
# multiply and an add into one rounding, no fast-math reordering.
target_compile_options(kx_cal PRIVATE -ffp-contract=off -fno-fast-math)
