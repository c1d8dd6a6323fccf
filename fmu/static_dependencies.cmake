# The FMU's library is handed on to machines that may lack these packages:
# expat, LAPACK and BLAS are linked into it from their static archives, and
# only what the runtime calls is taken from them. The tests keep the shared
# libraries through kivrt.
set(KIV_STATIC_ARCHIVES)
foreach(name lapack blas expat)
  string(TOUPPER ${name} upper)
  find_library(KIV_${upper}_ARCHIVE NAMES lib${name}.a)
  if(NOT KIV_${upper}_ARCHIVE)
    message(FATAL_ERROR "lib${name}.a not found: the FMU's library links it statically "
                        "(scripts/setup.sh installs the package that has it)")
  endif()
  list(APPEND KIV_STATIC_ARCHIVES ${KIV_${upper}_ARCHIVE})
endforeach()

# A LAPACK written in Fortran calls the Fortran runtime, whose archive is not
# built for shared objects: the library needs its shared form, which the
# packing puts beside it. Taken only when something calls it.
find_library(KIV_FORTRAN_RUNTIME NAMES libgfortran.so.5 gfortran)
set(KIV_FORTRAN_LINK)
if(KIV_FORTRAN_RUNTIME)
  set(KIV_FORTRAN_LINK -Wl,--push-state,--as-needed ${KIV_FORTRAN_RUNTIME} -Wl,--pop-state)
endif()

# expat seeds its hash salt with arc4random_buf, which only recent C
# libraries have; fmu/random_bytes.cpp serves it, so that linking expat in
# does not raise the C library the FMU needs.
set(KIV_STATIC_DEPENDENCIES ${KIV_STATIC_ARCHIVES} ${KIV_FORTRAN_LINK} m -Wl,--wrap=arc4random_buf)
