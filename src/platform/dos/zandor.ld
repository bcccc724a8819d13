/* ZANDOR.EXE: an MZ executable without relocations, laid out by this script.
 *
 *   file offset 0      MZ header (32 bytes)
 *   then               code segment    CS:0000, at most 64 KB
 *   then               far tables      GS:0000, at most 64 KB
 *   then               data segment    DS:0000 = ES = SS: .rodata, .data,
 *                      then (not in the file) .bss, working memory and stack
 *
 * Each segment starts on a paragraph; its symbols are offsets in it. The
 * start-up code finds the segments from CS and the paragraph counts below.
 */
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 0x1000;        /* the main flow's stack; the handlers have their own */
MIN_WORKING_MEMORY = 0x1400; /* near working memory that must remain for the frame builder */

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                                      /* "MZ" */
    SHORT(__image_bytes % 512)                         /* bytes in the last page */
    SHORT((__image_bytes + 511) / 512)                 /* pages, header included */
    SHORT(0)                                           /* relocations */
    SHORT(__header_bytes / 16)                         /* header paragraphs */
    SHORT(__min_alloc)                                 /* paragraphs needed beyond the image */
    SHORT(0xFFFF)                                      /* paragraphs wanted: all; shrunk at start */
    SHORT(__data_paragraph)                            /* SS */
    SHORT(__stack_top)                                 /* SP */
    SHORT(0)                                           /* checksum */
    SHORT(_start)                                      /* IP */
    SHORT(0)                                           /* CS */
    SHORT(0x1C)                                        /* relocation table */
    SHORT(0)                                           /* overlay */
    . = ALIGN(16);
  }
  __header_bytes = SIZEOF(.header);

  .text 0 : AT(__header_bytes)
  {
    KEEP(*(.text.start))
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_bytes = SIZEOF(.text);

  .fartable 0 : AT(__header_bytes + __code_bytes)
  {
    *(.fartable .fartable.*)
    . = ALIGN(16);
  }
  __far_bytes = SIZEOF(.fartable);
  __far_paragraph = __code_bytes / 16;

  .data 0 : AT(__header_bytes + __code_bytes + __far_bytes)
  {
    *(.rodata .rodata.*)
    *(.data .data.*)
    __init_start = .;
    KEEP(*(.init_array .init_array.* .ctors .ctors.*))
    __init_end = .;
    . = ALIGN(16);
  }
  __data_paragraph = (__code_bytes + __far_bytes) / 16;
  __data_file_bytes = SIZEOF(.data);

  .bss __data_file_bytes (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }

  __heap_start = __bss_end;
  __stack_top = 0xFFF0;
  __heap_end = 0x10000 - STACK_SIZE;

  __image_bytes = __header_bytes + __code_bytes + __far_bytes + __data_file_bytes;
  __min_alloc = __data_paragraph + 0x1000 - (__code_bytes + __far_bytes + __data_file_bytes) / 16;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }

  ASSERT(__init_end == __init_start, "ZANDOR.EXE: static objects need constructors, and nothing runs them")
  ASSERT(__code_bytes <= 0x10000, "ZANDOR.EXE: the code does not fit into one 64 KB segment")
  ASSERT(__far_bytes <= 0x10000, "ZANDOR.EXE: the far tables do not fit into one 64 KB segment")
  ASSERT(__bss_end + MIN_WORKING_MEMORY + STACK_SIZE <= 0x10000,
         "ZANDOR.EXE: data, working memory and stack do not fit into one 64 KB segment")
}
