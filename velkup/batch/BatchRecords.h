// velkup-batch's commands on the line's records: "records init" creates or upgrades the schema,
// "records sync" forwards what this PC's journal holds that the server has not, and
// "--history --records" prints every station's records.
#pragma once

#include "BatchOptions.h"
#include "RecordsConfig.h"

namespace velkup {

// options.recordsCommand ("init" or "sync"); returns the exit status.
int RunRecordsCommand(const TBatchOptions& options, const TRecordsConfig& config);
// --history --records: every station's records (one station's with --station, one unit's with
// --serial); returns the exit status.
int PrintLineHistory(const TBatchOptions& options, const TRecordsConfig& config);

}  // namespace velkup
