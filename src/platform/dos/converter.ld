/* ZANDOR.EXE's converter program (converter_start.asm): a flat image of its
 * code, far tables and data (dos_segments.ld), carried in the player's image
 * and called there at offset 0 of its code segment.
 */
OUTPUT_ARCH(i386)
ENTRY(converter_entry)

STACK_SIZE = 0x1000;         /* the converter's stack; the keyboard handler has its own */
MIN_WORKING_MEMORY = 0x8000; /* near working memory that must remain for the frame builder */

SECTIONS
{
  __header_bytes = 0;
  INCLUDE dos_segments.ld
}
