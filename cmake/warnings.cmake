# Compiler warnings, the same for every target of the project:
#
#   quen_warnings(<target>... [CONVERSION])
#
# gives each target -Wall -Wextra -Wshadow; CONVERSION adds -Wconversion
# (without -Wsign-conversion) for the code that scanconv is built from,
# which uses the standard library alone and narrows every number it writes
# on purpose.

set(QUEN_WARNINGS -Wall -Wextra -Wshadow)
set(QUEN_CONVERSION_WARNINGS -Wconversion -Wno-sign-conversion)

function(quen_warnings)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "CONVERSION" "" "")
  foreach(target IN LISTS ARG_UNPARSED_ARGUMENTS)
    target_compile_options(${target} PRIVATE ${QUEN_WARNINGS})
    if(ARG_CONVERSION)
      target_compile_options(${target} PRIVATE ${QUEN_CONVERSION_WARNINGS})
    endif()
  endforeach()
endfunction()

# quen_require_files(<what> <directory> <file>...)
#
# Stops the configuration with one message naming every missing file:
# a program or script that the build embeds or installs never drops out
# of it silently.
function(quen_require_files what directory)
  set(missing)
  foreach(name IN LISTS ARGN)
    if(NOT EXISTS ${directory}/${name})
      list(APPEND missing ${directory}/${name})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " missing_text)
    message(FATAL_ERROR "${what}: missing from the source tree:\n  ${missing_text}")
  endif()
endfunction()
