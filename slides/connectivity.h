// Whether the system reports a network connection, the way the slide updater
// decides when to start fetching.
#pragma once

#include <string_view>

namespace slides {

// True when an interface other than loopback is up and the IPv4 routing
// table has a default route.  Reachability of any host is not tested.
bool SystemReportsConnection();

// Whether the text of /proc/net/route lists a usable default route: a line
// whose destination and mask are both 0 and whose flags include RTF_UP.
bool HasDefaultRoute(std::string_view proc_net_route);

}  // namespace slides
