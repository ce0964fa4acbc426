// HTTP(S) requests: the monitoring POST and the registration's GET.  Both
// follow up to five redirections, to HTTP(S) only, and say "dbvault" as
// their user agent.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "net/cloud_error.h"

namespace cloud {

// POSTs `body` (text/plain) to `url` (http or https) and waits at most
// `limit` for the whole exchange.  Throws CloudError with the connection's
// error text or "HTTP <status>" when the answer is not 2xx.
void PostText(const std::string& url, const std::string& body, std::chrono::seconds limit);

// GETs `url` and drops the answer's body: waits at most 30 seconds for the
// connect and 60 for the whole exchange, and ends within about a second once
// `cancel` is set.  Throws CloudError with the connection's error text, or
// "HTTP <status>" when the answer is not 2xx (the caller decides whether a
// failed request matters).
void GetIgnoringAnswer(const std::string& url, const std::atomic<bool>& cancel);

}  // namespace cloud
