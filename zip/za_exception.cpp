/*
 * Turns a native error code into a message number and text, and builds what() for the exception
 * types. The EZAException constructors hand the code, arguments and archiver to BuildMessage,
 * which picks the text through MessageFor, fills its places with ZAFormat, then adds the system's
 * text, the archiver's name and the padded code. MessageFor also sets the stored message number,
 * so text and number agree. The other two types put their text together themselves. The whole text
 * is made during construction, so what() does not need the archiver afterwards.
 */
#include "zip/za_exception.h"

#include <cstring>

#include "zip/ZipArchiver.h"

namespace {

// Message texts by number.  "%s" and "%d" are filled only when the raiser
// supplies arguments.
const char* const kMessages[] = {
    "Unknown error",                                                                   // 0
    "Index out of bounds",                                                             // 1
    "Invalid compression mode. Mode must be in [0-9] range",                           // 2
    "Unexpected nil pointer",                                                          // 3
    "Invalid size or check sum of file or unsupported compression format",             // 4
    "File name is blank. Specify appropriate file name",                               // 5
    "File \"%s\" not found",                                                           // 6
    "Archive is not open",                                                             // 7
    "SFXStub property is not specified",                                               // 8
    "Cannot create file \"%s\"",                                                       // 9
    "Cannot create directory \"%s\"",                                                  // 10
    "Internal error. Update is not started",                                           // 11
    "Cannot open file \"%s\"",                                                         // 12
    "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",  // 13
    "Cannot delete file \"%s\"",                                                       // 14
    "In-memory archive can be created only",                                           // 15
    "File is open in read-only mode",                                                  // 16
    "File \"%s\" changed or could not be read to its end while it was being archived (%d "
    "bytes expected, %d read); the archive does not hold it",  // 17
    "Invalid archive file.",                                   // 18
    "Cannot create output file. Probably file is locked by another process. FileName = "
    "'%s'.",                                                                  // 19
    "Archive is open. You should close it beore performing this operation.",  // 20
    "Unable to create directory",                                             // 21
    "Cannot find 64-bit directory end record",                                // 22
    "Cannot compress file '%s'. Zip64 mode is not enabled",                   // 23
    "Cannot open archive file. Opening aborted or invalid file",              // 24
    "Write to stream error",                                                  // 25
    "Cannot place SFX stub on volume. Volume size limit is too small",        // 26
    "Archive is damaged. Open failed",                                        // 27
    "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive "
    "creation instead of MakeSFX",                            // 28
    "Archive already has SFX stub",                           // 29
    "Multi-volume archive is not allowed for custom stream",  // 30
    "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate "
    "methods "
    "to add files several times",                                         // 31
    "Deflate64 compression method is not supported",                      // 32
    "MakeSFX error",                                                      // 33
    "Hashed list of file names is invalid",                               // 34
    "Cannot delete folder \"%s\"",                                        // 35
    "File name is too long: \r\n\"%s\"",                                  // 36
    "Multiple transactions are not supported for multi-volume archives",  // 37
    "Invalid InitVector index = %d. Index should be >= 0 and < %d",       // 38
    "Disk is full. There is not enough free space on disk.",              // 39
    "Invalid password. Cannot decompress encrypted file.",                // 40
};

// Native error code -> message number; codes not listed select message 0.
int MessageFor(int code) {
    // Several codes may share one text; the code itself stays in the message and tells the places
    // apart: 1 and 24 both select text 1 but end in 00001 and 00024. BuildMessage indexes
    // kMessages with the result unchecked, so each value returned here must be an index of that
    // table, and a text inserted in its middle shifts the numbers after it.
    switch (code) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 7:
        case 16:
        case 21:
        case 24:
            return 1;
        case 5:
            return 2;
        case 6:
            return 3;
        case 8:
            return 4;
        case 9:
        case 10:
        case 29:
            return 5;
        case 11:
        case 12:
        case 15:
        case 18:
        case 30:
        case 31:
        case 38:
        case 42:
        case 53:
        case 54:
            return 6;
        case 13:
        case 14:
            return 7;
        case 17:
            return 8;
        case 19:
        case 23:
            return 9;
        case 20:
            return 10;
        case 22:
        case 25:
            return 11;
        case 33:
            return 12;
        case 26:
            return 13;
        case 27:
            return 14;
        case 28:
            return 15;
        case 32:
            return 16;
        // Text 17 has three places, so the raiser gives three arguments in this order: file name,
        // bytes expected, bytes read.
        case 34:
            return 17;
        case 35:
            return 18;
        case 36:
            return 19;
        case 37:
            return 20;
        case 39:
            return 21;
        case 40:
            return 22;
        case 41:
        case 43:
            return 23;
        case 44:
        case 45:
            return 24;
        case 46:
            return 25;
        case 47:
            return 26;
        case 48:
        case 57:
            return 27;
        case 49:
            return 28;
        case 50:
            return 29;
        case 51:
            return 30;
        case 52:
            return 31;
        case 55:
            return 32;
        case 56:
            return 33;
        case 58:
        case 59:
            return 34;
        case 60:
            return 35;
        case 61:
            return 36;
        case 62:
            return 37;
        case 63:
        case 64:
            // Text 38 takes two numbers: the index that was refused, then the bound it must stay
            // below.
            return 38;
        case 65:
        case 66:
            return 39;
        case 67:
            return 40;
        // Code 0 and negative codes land here too. The code is not lost: 99 gives "Unknown error -
        // Native error: 00099".
        default:
            return 0;
    }
}

// A free function because it runs in the constructors' initializer lists, before the exception's
// own members exist. A null `args` leaves the places in the text as they are, a null `archiver`
// leaves out the name, and a `systemError` of 0 leaves out the system's text.
std::string BuildMessage(int code, const std::vector<TZAFormatArg>* args,
                         const TZABaseArchiver* archiver, int systemError = 0) {
    std::string text = kMessages[MessageFor(code)];
    if (args) text = ZAFormat(text, *args);
    // Added after ZAFormat has run, so a percent sign in the system's text is never taken for a
    // place to fill.
    if (systemError != 0) text += std::string(". ") + std::strerror(systemError);
    // The name goes in front after formatting for the same reason: an archive called "100%s.zip"
    // must not use up an argument. An archiver with an empty name adds no prefix.
    if (archiver && !archiver->Name().empty()) text = archiver->Name() + ": " + text;
    char suffix[32];
    // Padded with blanks to five places, then each blank becomes a zero: 17 gives "   17" and then
    // "00017". A longer code is not cut, and 32 bytes hold any int.
    std::snprintf(suffix, sizeof suffix, "%5d", code);
    for (char* p = suffix; *p; ++p)
        if (*p == ' ') *p = '0';
    return text + " - Native error: " + suffix;
}

}  // namespace

// Makes one pass over `text` and writes to a separate string, so inserted arguments are not
// scanned again: a file named "a%d.txt" comes out unchanged. The type of the argument decides how
// it is written, not the letter after the percent sign, so a number given for "%s" is printed as a
// number.
std::string ZAFormat(const std::string& text, const std::vector<TZAFormatArg>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // The test of i + 1 keeps a percent sign at the very end from reading past the text. Any
        // other sequence, such as "%5d", is copied as it stands and uses no argument.
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd')) {
            // When the arguments run out, the remaining places stay in the text as "%s" or "%d";
            // arguments left over are ignored.
            if (next < args.size()) {
                const TZAFormatArg& arg = args[next++];
                if (const auto* s = std::get_if<std::string>(&arg))
                    out += *s;
                else
                    out += std::to_string(std::get<int64_t>(arg));
                // Steps onto the letter; the loop's own increment then steps past it.
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The base class is built first, so the code is looked up once for the text and again for the
// stored number. MessageFor depends on the code alone, so the two lookups cannot differ.
EZAException::EZAException(int nativeError, const TZABaseArchiver* archiver)
    : std::runtime_error(BuildMessage(nativeError, nullptr, archiver)),
      native_error_(nativeError),
      error_code_(MessageFor(nativeError)) {}

EZAException::EZAException(int nativeError, const std::vector<TZAFormatArg>& args,
                           const TZABaseArchiver* archiver)
    : std::runtime_error(BuildMessage(nativeError, &args, archiver)),
      native_error_(nativeError),
      error_code_(MessageFor(nativeError)) {}

// The errno value comes in as an argument because errno itself may change while the strings are
// built; the raiser must save it right after the failed call.
EZAException::EZAException(int nativeError, const std::vector<TZAFormatArg>& args,
                           const TZABaseArchiver* archiver, int systemError)
    : std::runtime_error(BuildMessage(nativeError, &args, archiver, systemError)),
      native_error_(nativeError),
      error_code_(MessageFor(nativeError)) {}

int EZAException::MessageNumber(int nativeError) { return MessageFor(nativeError); }

// Numbers 0 to 40 are valid; -1 or 41 gives an empty string rather than a null pointer. The text
// is static, so the caller must not free it.
const char* EZAException::MessageText(int messageNumber) {
    if (messageNumber < 0 || messageNumber >= static_cast<int>(std::size(kMessages))) return "";
    return kMessages[messageNumber];
}

// The number is kept with its sign: Z_DATA_ERROR, which is -3, reads "error -3".
ECompressionError::ECompressionError(int zlibResult)
    : std::runtime_error("error " + std::to_string(zlibResult)), result_(zlibResult) {}

// The system's text is added whatever the value, unlike in BuildMessage where 0 leaves it out, so
// callers should pass the errno of the failed call.
EFCreateError::EFCreateError(const std::string& fullPath, int systemError)
    : std::runtime_error("Cannot create file \"" + fullPath + "\". " + std::strerror(systemError)),
      system_error_(systemError) {}
