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

  # Both programs of ZANDOR.EXE are linked from the same objects, and the
  # linker keeps what each one's entry reaches (--gc-sections): the player
  # (start.asm, dos_main.cpp) calls the converters through dos_convert_call.cpp;
  # the converter program (converter_start.asm, dos_converter_main.cpp) runs
  # them in place (convert.cpp).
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
  set(driver_dir ${PROJECT_SOURCE_DIR}/src/driver)
  list(REMOVE_ITEM sources ${driver_dir}/convert.cpp)
  list(APPEND sources ${dos_dir}/dos_pc.cpp ${dos_dir}/runtime.cpp ${dos_dir}/inflate.cpp)
  set(player_sources ${driver_dir}/dos_main.cpp ${driver_dir}/dos_convert_call.cpp)
  set(converter_sources ${driver_dir}/convert.cpp ${driver_dir}/dos_converter_main.cpp)

  # Every compile below writes into this folder, in whatever order make runs them.
  set(out ${PROJECT_BINARY_DIR}/dos)
  file(MAKE_DIRECTORY ${out})
  set(stack_files)
  foreach(s ${sources} ${player_sources} ${converter_sources})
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
    if(s IN_LIST player_sources)
      list(APPEND player_objects ${o})
    elseif(s IN_LIST converter_sources)
      list(APPEND converter_objects ${o})
    else()
      list(APPEND objects ${o})
    endif()
    list(APPEND stack_files ${su})
  endforeach()
  list(JOIN stack_files "|" stack_list)
  # Frame limits: the main flows' stacks are 4 KB, the handlers' 2 KB (interrupt_entry.inc).
  # The routines that run under an interrupt: the handlers and what they call.
  set(handler_routines "TimerHandler|KeyboardHandler|KeepBiosTime|LoadPeriod|PassInterrupt|PlayFrame|PlayByteGroup|PlayPairGroup|LptMidiWrite|LoadTimerCount|NextDelayWord|OutPort|InPort")

  set(asm_depends ${dos_dir}/interrupt_entry.inc)
  foreach(asm start converter_start)
    add_custom_command(OUTPUT ${out}/${asm}.o
      COMMAND ${ZANDOR_DOS_NASM} -f elf32 -I${dos_dir}/ ${dos_dir}/${asm}.asm -o ${out}/${asm}.o
      DEPENDS ${dos_dir}/${asm}.asm ${asm_depends}
      COMMENT "Assembling ${asm}.asm for MS-DOS"
      VERBATIM)
  endforeach()

  # The converter program: a flat image, carried in the player's .converter section.
  set(converter_elf ${out}/converter.elf)
  set(converter_bin ${out}/converter.bin)
  set(link_scripts ${dos_dir}/dos_segments.ld)
  add_custom_command(OUTPUT ${converter_bin}
    COMMAND ${ZANDOR_DOS_LD} -m elf_i386 -L ${dos_dir} -T ${dos_dir}/converter.ld --gc-sections -z noexecstack
            -Map ${out}/converter.map -o ${converter_elf} ${out}/converter_start.o ${converter_objects} ${objects}
    COMMAND ${ZANDOR_DOS_OBJCOPY} -O binary ${converter_elf} ${converter_bin}
    DEPENDS ${out}/converter_start.o ${converter_objects} ${objects} ${dos_dir}/converter.ld ${link_scripts}
    COMMENT "Linking ZANDOR.EXE's converter program"
    VERBATIM)
  set(converter_image ${out}/converter_image.o)
  file(WRITE ${out}/converter_image.asm
    "; The converter program's image, carried in ZANDOR.EXE (zandor.ld).\n"
    "section .converter progbits alloc noexec nowrite align=16\n"
    "incbin \"converter.bin\"\n")
  add_custom_command(OUTPUT ${converter_image}
    COMMAND ${ZANDOR_DOS_NASM} -f elf32 -I${out}/ ${out}/converter_image.asm -o ${converter_image}
    DEPENDS ${converter_bin}
    COMMENT "Carrying the converter program in ZANDOR.EXE"
    VERBATIM)

  set(elf ${out}/zandor.elf)
  set(exe ${PROJECT_BINARY_DIR}/ZANDOR.EXE)
  add_custom_command(OUTPUT ${exe}
    COMMAND ${ZANDOR_DOS_LD} -m elf_i386 -L ${dos_dir} -T ${dos_dir}/zandor.ld --gc-sections -z noexecstack
            -Map ${out}/zandor.map -o ${elf} ${out}/start.o ${player_objects} ${objects} ${converter_image}
    COMMAND ${ZANDOR_DOS_OBJCOPY} -O binary ${elf} ${exe}
    COMMAND ${CMAKE_COMMAND} -DELF=${elf} -DCONVERTER_ELF=${converter_elf} -DEXE=${exe} -DNM=${ZANDOR_DOS_NM}
            -P ${PROJECT_SOURCE_DIR}/cmake/DosSizes.cmake
    COMMAND ${CMAKE_COMMAND} -DSU_FILES=${stack_list} -DMAIN_LIMIT=512 -DHANDLER_LIMIT=256
            -DHANDLER_ROUTINES=${handler_routines} -P ${PROJECT_SOURCE_DIR}/cmake/DosStackUsage.cmake
    DEPENDS ${out}/start.o ${player_objects} ${objects} ${converter_image} ${dos_dir}/zandor.ld ${link_scripts}
            ${PROJECT_SOURCE_DIR}/cmake/DosSizes.cmake ${PROJECT_SOURCE_DIR}/cmake/DosStackUsage.cmake
    COMMENT "Linking ZANDOR.EXE"
    VERBATIM)
  add_custom_target(zandor_dos ALL DEPENDS ${exe})
  set(ZANDOR_DOS_EXE ${exe} PARENT_SCOPE)
endfunction()
