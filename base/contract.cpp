#include "base/contract.h"

#include <cstdio>
#include <cstdlib>

void ContractFailed(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: contract broken: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}
