# Run with cmake -P at packing time. Puts beside LIBRARY (in DESTINATION)
# every shared library it needs beyond the C and C++ runtimes, gives each
# copy that needs another one a run path of $ORIGIN, and writes the licence
# notices of the copied libraries and of the static ARCHIVES into LICENSES.
#   LIBRARY      the FMU's library, as built
#   DESTINATION  binaries/<platform> of the stage
#   LICENSES     documentation/licenses of the stage
#   ARCHIVES     static archives linked into LIBRARY, "|"-separated
#   EXTRA_SYSTEM further names a machine provides (sanitizer runtimes), "|"-separated
#   READELF, PATCHELF  the tools
cmake_minimum_required(VERSION 3.18)

# What any Linux machine with the C and C++ runtimes has.
set(system_pattern "^(linux-vdso|ld-linux[-a-z0-9_]*|libc|libm|libpthread|libdl|libstdc\\+\\+|libgcc_s)\\.so(\\.[0-9]+)*$")
string(REPLACE "|" ";" extra_system "${EXTRA_SYSTEM}")
string(REPLACE "|" ";" archives "${ARCHIVES}")

function(is_system soname out)
  set(${out} FALSE PARENT_SCOPE)
  if(soname MATCHES "${system_pattern}")
    set(${out} TRUE PARENT_SCOPE)
  endif()
  foreach(prefix ${extra_system})
    string(FIND "${soname}" "${prefix}" at)
    if(at EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(needed_of file out)
  execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read the dynamic section of ${file}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" lines "${dynamic}")
  set(names)
  foreach(line ${lines})
    string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The loader's own answer for the whole tree of needed libraries.
execute_process(COMMAND ldd ${LIBRARY} OUTPUT_VARIABLE tree RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd cannot list the libraries ${LIBRARY} needs")
endif()
string(REGEX MATCHALL "[^\n\t ]+ => [^\n]+" entries "${tree}")
set(bundled)
set(bundled_sources)
foreach(entry ${entries})
  string(REGEX REPLACE "^([^ ]+) => .*" "\\1" soname "${entry}")
  string(REGEX REPLACE "^[^ ]+ => ([^ ]+).*" "\\1" path "${entry}")
  is_system(${soname} system)
  if(system)
    continue()
  endif()
  if(path STREQUAL "not")
    message(FATAL_ERROR "${LIBRARY} needs ${soname}, which this machine does not have")
  endif()
  get_filename_component(real ${path} REALPATH)
  configure_file(${real} ${DESTINATION}/${soname} COPYONLY)
  list(APPEND bundled ${soname})
  list(APPEND bundled_sources ${real})
endforeach()

foreach(soname ${bundled})
  needed_of(${DESTINATION}/${soname} needs)
  set(needs_beside FALSE)
  foreach(name ${needs})
    is_system(${name} system)
    if(NOT system)
      set(needs_beside TRUE)
    endif()
  endforeach()
  if(needs_beside)
    if(NOT PATCHELF)
      message(FATAL_ERROR "patchelf is needed to give ${soname} a run path of $ORIGIN "
                          "(scripts/setup.sh installs it)")
    endif()
    execute_process(COMMAND ${PATCHELF} --set-rpath $ORIGIN ${DESTINATION}/${soname} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "patchelf failed on ${soname}")
    endif()
  endif()
endforeach()

# Linked-in and copied code is handed on with its copyright notices: each
# Debian package's copyright file, named after the package.
string(CONCAT index "vorn_FMU_.so contains code of the static libraries below, and binaries/ carries copies of the shared ones.\n"
       "Each package's copyright and licence are in the file of its name in this folder.\n\n")
file(MAKE_DIRECTORY ${LICENSES})
foreach(source ${archives} ${bundled_sources})
  get_filename_component(real ${source} REALPATH)
  execute_process(COMMAND dpkg-query -S ${real} OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET)
  string(REGEX REPLACE "[:,].*" "" package "${owner}")
  string(STRIP "${package}" package)
  get_filename_component(file_name ${source} NAME)
  if(NOT rc EQUAL 0 OR NOT EXISTS /usr/share/doc/${package}/copyright)
    message(WARNING "no licence notice found for ${real}: add it to ${LICENSES} by hand")
    string(APPEND index "${file_name}\n")
    continue()
  endif()
  configure_file(/usr/share/doc/${package}/copyright ${LICENSES}/${package}.txt COPYONLY)
  string(APPEND index "${file_name}: package ${package}, ${package}.txt\n")
endforeach()
file(WRITE ${LICENSES}/license.txt "${index}")
