#include "record/run_record.h"

#include <stdexcept>

namespace record {

void WriteRecord(const std::string& folder, const TRunRecord&) {
    throw std::runtime_error(folder + ": not written yet");
}

TSiteRecords ReadRecords(const std::string&) { return {}; }

}  // namespace record
