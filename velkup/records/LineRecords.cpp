/*
 * Always builds the judge, and builds and starts a forwarder only when a URL is configured.
 */
#include "LineRecords.h"

namespace velkup {

TLineRecords::TLineRecords(const TRecordsConfig& config, const QString& journal)
    : config_(config), judge_(config, journal) {
  if (config.url.isEmpty()) return;
  forwarder_ = std::make_unique<TRecordsForwarder>(config, journal);
  forwarder_->Start();
}

}  // namespace velkup
