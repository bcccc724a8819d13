# Checks the stack frame of every routine of ZANDOR.EXE, from the .su files
# that -fstack-usage leaves beside the objects (SU_FILES, separated by "|";
# a source without routines leaves none).
# The main flow runs on a 4 KB stack, the interrupt handlers on their own
# 2 KB stack (start.asm):
#   - no frame of more than MAIN_LIMIT bytes;
#   - no frame of more than HANDLER_LIMIT bytes in a routine that runs under
#     an interrupt (HANDLER_ROUTINES, a regular expression on the mangled names);
#   - no frame whose size is only known at run time.
string(REPLACE "|" ";" su_files "${SU_FILES}")
set(failures "")
set(largest 0)
set(largest_name "")
foreach(su ${su_files})
  if(NOT EXISTS ${su})
    continue()  # a source of data alone
  endif()
  file(STRINGS ${su} lines)
  foreach(line ${lines})
    # file:line:column:function<TAB>bytes<TAB>qualifiers
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 where)
    list(GET fields 1 bytes)
    list(GET fields 2 kind)
    string(REGEX REPLACE "^.*:" "" name "${where}")
    if(NOT kind STREQUAL "static")
      string(APPEND failures "  ${where}: a frame of ${kind} size\n")
    elseif(bytes GREATER MAIN_LIMIT)
      string(APPEND failures "  ${where}: ${bytes} bytes of frame, more than ${MAIN_LIMIT}\n")
    elseif(name MATCHES "${HANDLER_ROUTINES}" AND bytes GREATER HANDLER_LIMIT)
      string(APPEND failures "  ${where}: ${bytes} bytes of frame under an interrupt, more than ${HANDLER_LIMIT}\n")
    endif()
    if(bytes GREATER largest)
      set(largest ${bytes})
      set(largest_name "${name}")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "ZANDOR.EXE: stack frames too large for its stacks:\n${failures}")
endif()
message("  stack     no frame above ${MAIN_LIMIT} bytes (${HANDLER_LIMIT} under an interrupt); the largest ${largest}")
