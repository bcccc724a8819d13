/* ZANDOR.EXE: an MZ executable without relocations, laid out by this script
 * and dos_segments.ld: the MZ header (32 bytes), then the player's code, far
 * tables, the converter program's image (converter.ld) and the player's data.
 */
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 0x1000;        /* the main flow's stack; the handlers have their own */
MIN_WORKING_MEMORY = 0x1400; /* near working memory that must remain for the player */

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

  INCLUDE dos_segments.ld

  __min_alloc = __data_paragraph + 0x1000 - (__image_bytes - __header_bytes) / 16;
  ASSERT(__converter_bytes > 0, "ZANDOR.EXE: the converter program's image is missing")
}
