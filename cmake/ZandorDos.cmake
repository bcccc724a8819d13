# ZANDOR.EXE: the program's own code built a second time, for real-mode MS-DOS,
# with clang++-14 -m16, nasm and GNU ld. The host's compile options (warnings
# aside) and sanitizers do not apply: the commands below carry their own flags.
#
# zandor_add_dos_executable(LIBRARIES lib...) builds ${PROJECT_BINARY_DIR}/ZANDOR.EXE
# from the sources of the given libraries and of src/platform/dos, when the
# tools are found; ZANDOR_DOS_EXE then names it.

find_program(ZANDOR_DOS_CLANG NAMES clang++-14)
find_program(ZANDOR_DOS_NASM NAMES nasm)
find_program(ZANDOR_DOS_LD NAMES ld.bfd ld)
find_program(ZANDOR_DOS_OBJCOPY NAMES objcopy)
find_program(ZANDOR_DOS_NM NAMES nm)

function(zandor_add_dos_executable)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  foreach(tool ZANDOR_DOS_CLANG ZANDOR_DOS_NASM ZANDOR_DOS_LD ZANDOR_DOS_OBJCOPY ZANDOR_DOS_NM)
    if(NOT ${tool})
      message(STATUS "ZANDOR.EXE: not built (no ${tool})")
      return()
    endif()
  endforeach()

  # libstdc++'s headers (templates only: array, span, algorithm, ...) for a
  # 32-bit target without the 32-bit multilib.
  file(GLOB cxx_dirs LIST_DIRECTORIES true /usr/include/c++/[0-9]*)
  list(SORT cxx_dirs COMPARE NATURAL ORDER DESCENDING)
  list(GET cxx_dirs 0 cxx_dir)
  get_filename_component(cxx_version ${cxx_dir} NAME)
  set(arch ${CMAKE_LIBRARY_ARCHITECTURE})
  if(NOT arch)
    set(arch x86_64-linux-gnu)
  endif()

  set(dos_dir ${PROJECT_SOURCE_DIR}/src/platform/dos)
  set(flags
    -std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic
    -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-stack-protector
    -Oz -mregparm=3 -ffunction-sections -fdata-sections -fstack-usage -DZANDOR_DOS
    -Wall -Wextra -Wpedantic
    -isystem ${cxx_dir} -isystem /usr/include/${arch}/c++/${cxx_version} -isystem /usr/include/${arch}
    -isystem ${dos_dir}/include -I${PROJECT_SOURCE_DIR}/src)
  if(CMAKE_COMPILE_WARNING_AS_ERROR)
    list(APPEND flags -Werror)
  endif()

  set(sources)
  foreach(lib ${ARG_LIBRARIES})
    get_target_property(lib_sources ${lib} SOURCES)
    get_target_property(lib_dir ${lib} SOURCE_DIR)
    foreach(s ${lib_sources})
      if(NOT IS_ABSOLUTE ${s})
        set(s ${lib_dir}/${s})
      endif()
      list(APPEND sources ${s})
    endforeach()
  endforeach()
  list(APPEND sources ${dos_dir}/dos_pc.cpp ${PROJECT_SOURCE_DIR}/src/driver/dos_main.cpp ${dos_dir}/runtime.cpp
    ${dos_dir}/inflate.cpp)

  # Every compile below writes into this folder, in whatever order make runs them.
  set(out ${PROJECT_BINARY_DIR}/dos)
  file(MAKE_DIRECTORY ${out})
  set(objects)
  set(stack_files)
  foreach(s ${sources})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${s})
    string(REPLACE "/" "_" name ${rel})
    set(o ${out}/${name}.o)
    set(su ${out}/${name}.su)  # -fstack-usage: the frame of every routine, if it has any
    add_custom_command(OUTPUT ${o}
      COMMAND ${ZANDOR_DOS_CLANG} ${flags} -MD -MF ${o}.d -c ${s} -o ${o}
      DEPENDS ${s} ${PROJECT_SOURCE_DIR}/cmake/ZandorDos.cmake
      DEPFILE ${o}.d
      COMMENT "Compiling ${rel} for MS-DOS"
      VERBATIM)
    list(APPEND objects ${o})
    list(APPEND stack_files ${su})
  endforeach()
  list(JOIN stack_files "|" stack_list)
  # Frame limits: the main flow's stack is 4 KB, the handlers' 2 KB (start.asm).
  # The routines that run under an interrupt: the handlers and what they call.
  set(handler_routines "TimerHandler|KeyboardHandler|PlayFrame|PlayByteGroup|PlayPairGroup|LptMidiWrite|LoadTimerCount|NextDelayWord|OutPort|InPort")

  set(start ${out}/start.o)
  add_custom_command(OUTPUT ${start}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${ZANDOR_DOS_NASM} -f elf32 ${dos_dir}/start.asm -o ${start}
    DEPENDS ${dos_dir}/start.asm
    COMMENT "Assembling start.asm for MS-DOS"
    VERBATIM)

  set(elf ${out}/zandor.elf)
  set(exe ${PROJECT_BINARY_DIR}/ZANDOR.EXE)
  add_custom_command(OUTPUT ${exe}
    COMMAND ${ZANDOR_DOS_LD} -m elf_i386 -T ${dos_dir}/zandor.ld --gc-sections -z noexecstack
            -Map ${out}/zandor.map -o ${elf} ${start} ${objects}
    COMMAND ${ZANDOR_DOS_OBJCOPY} -O binary ${elf} ${exe}
    COMMAND ${CMAKE_COMMAND} -DELF=${elf} -DEXE=${exe} -DNM=${ZANDOR_DOS_NM} -P ${PROJECT_SOURCE_DIR}/cmake/DosSizes.cmake
    COMMAND ${CMAKE_COMMAND} -DSU_FILES=${stack_list} -DMAIN_LIMIT=512 -DHANDLER_LIMIT=256
            -DHANDLER_ROUTINES=${handler_routines} -P ${PROJECT_SOURCE_DIR}/cmake/DosStackUsage.cmake
    DEPENDS ${start} ${objects} ${dos_dir}/zandor.ld ${PROJECT_SOURCE_DIR}/cmake/DosSizes.cmake
            ${PROJECT_SOURCE_DIR}/cmake/DosStackUsage.cmake
    COMMENT "Linking ZANDOR.EXE"
    VERBATIM)
  add_custom_target(zandor_dos ALL DEPENDS ${exe})
  set(ZANDOR_DOS_EXE ${exe} PARENT_SCOPE)
endfunction()
