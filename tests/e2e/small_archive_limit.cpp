// The pinned test build downloads archives of at most 4 MiB, so that an endless body is cut off
// within a test's time; the tool's own build keeps FIX_MAX_ARCHIVE_BYTES.
#include "core/archive_keys.h"

uint64_t fix::sig::MostArchiveBytes() { return 4u << 20; }
