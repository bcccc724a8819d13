/* glibc picks this header for a 32-bit target; the MS-DOS build uses only
   what its headers declare, none of glibc's functions. */
