/*
 * Judges the connection from local system state alone, without sending anything.
 * SystemReportsConnection needs both an active non-loopback interface and a default route, which
 * HasDefaultRoute looks for in the text of /proc/net/route. The two checks are independent, so the
 * route may belong to another interface. If either source can't be read, the answer is no
 * connection.
 */
#include "slides/connectivity.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace slides {
namespace {

constexpr unsigned long kRouteUp = 0x0001;  // RTF_UP

bool HasUpInterfaceOtherThanLoopback() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    // Frees the list on the early return as well as at the end.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if ((a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK)) return true;
    }
    return false;
}

}  // namespace

bool HasDefaultRoute(std::string_view proc_net_route) {
    std::istringstream in{std::string(proc_net_route)};
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >>
              mask))
            continue;
        try {
            // The fields are hexadecimal: destination and mask 00000000 with flags 0003 match,
            // since 0x0003 & 0x0001 is 1.
            if (std::stoul(destination, nullptr, 16) == 0 && std::stoul(mask, nullptr, 16) == 0 &&
                (std::stoul(flags, nullptr, 16) & kRouteUp))
                return true;
        } catch (const std::exception&) {
            continue;  // not a route line
        }
    }
    return false;
}

bool SystemReportsConnection() {
    std::ifstream in("/proc/net/route");
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    return HasUpInterfaceOtherThanLoopback() && HasDefaultRoute(text.str());
}

}  // namespace slides
