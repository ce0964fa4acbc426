// DBV_CHECK states a precondition or invariant in code.  It stays on in
// release builds: a broken contract is a programming error, and going on
// with it could write a wrong backup.  The message names the file, the line
// and the condition, then the process aborts.
#pragma once

[[noreturn]] void ContractFailed(const char* file, int line, const char* condition);

#define DBV_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ContractFailed(__FILE__, __LINE__, #condition))
