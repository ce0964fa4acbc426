// Exceptions of the ZIP archive writer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

class TZABaseArchiver;

// One argument for the "%s" / "%d" places of a message text, in order.
using TZAFormatArg = std::variant<std::string, int64_t>;

// The archiver's error.  NativeError() is the code the raiser gives (0-67);
// ErrorCode() is the number of the message text (0-40) the code selects.
// The message reads "[<archiver name>: ]<text> - Native error: NNNNN".
class EZAException : public std::runtime_error {
  public:
    explicit EZAException(int nativeError, const TZABaseArchiver* archiver = nullptr);
    EZAException(int nativeError, const std::vector<TZAFormatArg>& args,
                 const TZABaseArchiver* archiver = nullptr);
    // The same with the system's text for `systemError` (an errno value)
    // after the message text: "[<name>: ]<text>. <system text> - Native ...".
    EZAException(int nativeError, const std::vector<TZAFormatArg>& args,
                 const TZABaseArchiver* archiver, int systemError);

    int NativeError() const { return native_error_; }
    int ErrorCode() const { return error_code_; }

    // The message number a native error code selects (0 for unknown codes).
    static int MessageNumber(int nativeError);
    // The bare text of a message number, before formatting.
    static const char* MessageText(int messageNumber);

  private:
    int native_error_;
    int error_code_;
};

// A zlib call failed: "error <zlib result>".
class ECompressionError : public std::runtime_error {
  public:
    explicit ECompressionError(int zlibResult);
    int Result() const { return result_; }

  private:
    int result_;
};

// The archive file could not be created:
// "Cannot create file "<full path>". <system text>".
class EFCreateError : public std::runtime_error {
  public:
    EFCreateError(const std::string& fullPath, int systemError);
    int SystemError() const { return system_error_; }

  private:
    int system_error_;
};

// Formats `text`, filling "%s" and "%d" (also "%5d"-free plain forms) with
// `args` in order.  Exposed for the tests.
std::string ZAFormat(const std::string& text, const std::vector<TZAFormatArg>& args);
