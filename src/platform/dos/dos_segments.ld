/* The segments of a ZANDOR.EXE program image, shared by zandor.ld (the
 * player, behind its MZ header) and converter.ld (the converter program,
 * whose image the player's carries in .converter). The includer sets
 * __header_bytes, the file bytes before the code segment.
 *
 *   code segment     CS:0000, at most 64 KB; .text.start first
 *   far tables       GS:0000, at most 64 KB
 *   converter image  (the player's only) the converter program, as linked
 *   data segment     DS:0000 = ES = SS: .rodata, .data, then (not in the
 *                    file) .bss, working memory and stack
 *
 * Each segment starts on a paragraph; its symbols are offsets in it. The
 * start-up code finds the segments from CS and the paragraph counts below.
 */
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

.converter 0 : AT(__header_bytes + __code_bytes + __far_bytes)
{
  KEEP(*(.converter))
  . = ALIGN(16);
}
__converter_bytes = SIZEOF(.converter);
__converter_paragraph = (__code_bytes + __far_bytes) / 16;

.data 0 : AT(__header_bytes + __code_bytes + __far_bytes + __converter_bytes)
{
  *(.rodata .rodata.*)
  *(.data .data.*)
  __init_start = .;
  KEEP(*(.init_array .init_array.* .ctors .ctors.*))
  __init_end = .;
  . = ALIGN(16);
}
__data_paragraph = (__code_bytes + __far_bytes + __converter_bytes) / 16;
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
__image_bytes = __header_bytes + __code_bytes + __far_bytes + __converter_bytes + __data_file_bytes;

/DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }

ASSERT(__init_end == __init_start, "ZANDOR.EXE: static objects need constructors, and nothing runs them")
ASSERT(__code_bytes <= 0x10000, "ZANDOR.EXE: a code segment is over 64 KB")
ASSERT(__far_bytes <= 0x10000, "ZANDOR.EXE: a far table segment is over 64 KB")
ASSERT(__bss_end + MIN_WORKING_MEMORY + STACK_SIZE <= 0x10000,
       "ZANDOR.EXE: data, working memory and stack do not fit into one 64 KB segment")
