/*
 * Defines the chip table that RowOf reads when the program runs.
 */
#include "stream/chip_kinds.h"

namespace zandor {

ZANDOR_FAR_TABLE constexpr ChipKindTable kChipKindRows = kChipKindTable;

}  // namespace zandor
