/*
 * Supplies the instance that matches the header's LUMIVANE_JSON_EXTERN_RECORD line for
 * DamagedRecord.
 */
#include "protocol/workspace/damaged_record.h"

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::DamagedRecord);
