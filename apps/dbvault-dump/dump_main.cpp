// dbvault-dump: runs one Backup of TMySqlDump and writes the script lines,
// each followed by CR LF, as raw bytes to standard output or to a file.
// The password comes from MYSQL_PWD or --password-file, never from a flag.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/codepage.h"
#include "base/files.h"
#include "base/private_file.h"
#include "dump/MySqlDump.h"
#include "mysql/mysql.h"

namespace {

// Goes to standard output for --help and to standard error after a UsageError. The flags are
// matched by hand in Run, so a new one has to be added in both places.
const char kUsage[] =
    "usage: dbvault-dump [options] --database DB\n"
    "  --host H --port N --user U --database DB --charset CS (default latin5) --unicode\n"
    "  --tables LIST (UTF-8)\n"
    "  --objects LIST (database,users,procs,tables,data,views,triggers,events;\n"
    "                                default tables,data,views)\n"
    "  --header|--no-header --drop|--no-drop --quote-names --complete-insert --no-lock\n"
    "  --disable-keys --hex-blob --no-ext-syntax --delayed --commit-batch N\n"
    "  --insert-type insert|ignore|replace --fields-as-string --check-backslashes\n"
    "  -o, --output FILE  (default: standard output)\n"
    "  password: environment variable MYSQL_PWD or --password-file FILE\n";

// Has its own type so that main can tell a bad command line (status 2, with the usage text) from a
// failed dump (status 1).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Buffered writer on a file descriptor; a failed write is an error, not a
// silently short script.
class Output {
  public:
    // Data is appended before the size is checked, so the buffer can pass kChunk by the last
    // piece; the extra 65536 bytes take a usual line without a reallocation. The descriptor is
    // borrowed: the caller closes it.
    explicit Output(int fd) : fd_(fd) { buf_.reserve(kChunk + 65536); }
    // Also ends a line begun with Part: the pieces go out first, then the rest and the CR LF.
    void Line(std::string_view line) {
        buf_.append(line);
        buf_.append("\r\n", 2);
        if (buf_.size() >= kChunk) Flush();
    }
    // A leading part of a line (one holding a large value).
    void Part(std::string_view part) {
        buf_.append(part);
        if (buf_.size() >= kChunk) Flush();
    }
    // Has to be called once more after the last line, since there is no destructor that writes
    // what is left in the buffer.
    void Flush() {
        const char* p = buf_.data();
        size_t n = buf_.size();
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                // The call was interrupted before it wrote anything, so the same range is tried
                // again.
                if (errno == EINTR) continue;
                throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
            }
            // write may take less than it was given: of 300000 bytes with 100000 taken, the next
            // round starts 100000 further on with 200000 to go.
            p += w;
            n -= static_cast<size_t>(w);
        }
        // Reached when the whole buffer is out; an exception above leaves it filled.
        buf_.clear();
    }

  private:
    static constexpr size_t kChunk = 256 * 1024;
    int fd_;
    std::string buf_;
};

// Takes the password from the first line of a file that group and others cannot access. Each fault
// of the read becomes an exception naming the path, and where the system gave a reason, its text.
std::string ReadPasswordFile(const std::string& path) {
    std::string text;
    const files::PrivateRead r = files::ReadPrivate(path, text);
    switch (r.fault) {
        case files::PrivateFault::kNone:
            break;
        case files::PrivateFault::kExposed:
            throw std::runtime_error("password file " + path +
                                     " is accessible by group or others; refusing it (chmod 600)");
        case files::PrivateFault::kRead:
            throw std::runtime_error("cannot read password file " + path + ": " +
                                     std::strerror(r.error));
        default:
            throw std::runtime_error("cannot open password file " + path + ": " +
                                     std::strerror(r.error));
    }
    // Editors end the line with "\n" or "\r\n", which would otherwise count as part of the
    // password: "pw\r\n" gives "pw". A file without a line break is taken whole, and an empty one
    // gives an empty password.
    size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return text;
}

// Turns a comma list into the set Backup works from. A repeated name sets the same bit again, and
// the result replaces the default set and does not add to it.
TMySqlDumpObjects ParseObjects(const std::string& list) {
    TMySqlDumpObjects objects;
    uint8_t bits = 0;
    size_t start = 0;
    // The comparison includes the end of the list, so "tables," yields "tables" and then an empty
    // item at position 7, after which start is 8 and the loop ends.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        static const std::pair<const char*, TMySqlDumpObject> kNames[] = {
            {"database", doDatabase}, {"users", doUsers},  {"procs", doStoredProcs},
            {"tables", doTables},     {"data", doData},    {"views", doViews},
            {"triggers", doTriggers}, {"events", doEvents}};
        // Empty items are accepted, which lets a trailing or doubled comma pass; an empty list
        // gives the empty set.
        bool found = item.empty();
        for (auto& [name, o] : kNames)
            if (item == name) {
                // The enumerator's value is the bit's position, the layout FromByte reads back.
                // The set is one byte wide, so it has room for positions 0 to 7.
                bits = static_cast<uint8_t>(bits | (1u << o));
                found = true;
            }
        if (!found) throw UsageError("unknown object kind '" + item + "' in --objects");
        start = end + 1;
    }
    return TMySqlDumpObjects::FromByte(bits);
}

int32_t ParseInt(const std::string& flag, const std::string& text) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for this one.
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    // *end catches trailing characters as in "12x"; the empty text needs its own test because end
    // then points at the terminator. Where long has 64 bits, 3000000000 parses without an error
    // and is refused by the INT32_MAX bound.
    if (text.empty() || *end || errno || v < INT32_MIN || v > INT32_MAX)
        throw UsageError(flag + " needs a number, got '" + text + "'");
    return static_cast<int32_t>(v);
}

// `text` (an argument, UTF-8 as the terminal gives it) in the session's
// character set, which is what the dump writer's name lists hold.  The
// server converts it; a character the session's set lacks becomes "?", and
// the name then matches nothing.  Text that is not UTF-8 is taken as the
// session's own bytes.
std::string SessionText(TMySqlConnection& connection, const std::string& text) {
    const bool ascii =
        std::none_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
    // Three cases need no conversion: ASCII text, a session already in Unicode, and bytes that do
    // not survive the trip through UTF-16 unchanged and so are not valid UTF-8.
    if (ascii || connection.Options.UseUnicode ||
        codepage::Utf16ToUtf8(codepage::Utf8ToUtf16(text)) != text)
        return text;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : text) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    TMySqlQuery q(connection);
    // As hex the text needs no quoting, whatever characters it holds. "ş" is C5 9F in UTF-8 and is
    // sent as X'C59F'; a latin5 session gets the single byte FE back. The connection must be open
    // by now.
    q.SQL = "SELECT _utf8mb4 X'" + hex + "'";
    q.Open();
    std::string converted = q.Field(0).AsString();
    q.Close();
    return converted;
}

// Goes through the arguments first, then settles the password, opens the output, and connects
// last. A wrong flag therefore leaves an existing output file untouched.
int Run(int argc, char** argv) {
    TMySqlConnection connection;
    // Set before the arguments are read, so --charset can replace it.
    connection.Options.Charset = "latin5";
    TMySqlDump dump;
    // A reference into the dump itself, so the flags below take effect without being copied over
    // afterwards.
    TMySqlDumpOptions& o = dump.MySqlOptions();
    std::string outPath;
    // Kept as an optional, and read after the loop, so the flags may come in any order.
    std::optional<std::string> passwordFile;
    // Held back until the connection is open, because SessionText needs the server to convert the
    // names.
    std::optional<std::string> tables;

    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::optional<std::string> inlineValue;
        // "--port=3306" is split into "--port" and "3306". Short flags are not split, so -o takes
        // its value from the next argument.
        if (flag.rfind("--", 0) == 0) {
            size_t eq = flag.find('=');
            if (eq != std::string::npos) {
                inlineValue = flag.substr(eq + 1);
                flag.resize(eq);
            }
        }
        // Moves the loop's own index when it takes the next argument, so that argument is not read
        // again as a flag. It must be called at most once for a flag.
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw UsageError(flag + " needs a value");
            return args[++i];
        };
        if (flag == "--help" || flag == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (flag == "--host")
            connection.Server = value();
        else if (flag == "--port")
            connection.Port = static_cast<unsigned>(ParseInt(flag, value()));
        else if (flag == "--user")
            connection.Username = value();
        else if (flag == "--database")
            connection.Database = value();
        else if (flag == "--charset")
            connection.Options.Charset = value();
        else if (flag == "--unicode")
            connection.Options.UseUnicode = true;
        else if (flag == "--tables")
            tables = value();
        else if (flag == "--objects")
            dump.SetObjects(ParseObjects(value()));
        else if (flag == "--header")
            o.GenerateHeader = true;
        else if (flag == "--no-header")
            o.GenerateHeader = false;
        else if (flag == "--drop")
            o.AddDrop = true;
        else if (flag == "--no-drop")
            o.AddDrop = false;
        else if (flag == "--quote-names")
            o.QuoteNames = true;
        else if (flag == "--complete-insert")
            o.CompleteInsert = true;
        else if (flag == "--no-lock")
            o.SetAddLock(false);
        else if (flag == "--disable-keys")
            o.SetDisableKeys(true);
        else if (flag == "--hex-blob")
            o.SetHexBlob(true);
        else if (flag == "--no-ext-syntax")
            o.SetUseExtSyntax(false);
        else if (flag == "--delayed")
            o.SetUseDelayedIns(true);
        else if (flag == "--commit-batch")
            o.SetCommitBatchSize(ParseInt(flag, value()));
        else if (flag == "--insert-type") {
            std::string t = value();
            if (t == "insert")
                o.SetInsertType(itInsert);
            else if (t == "ignore")
                o.SetInsertType(itInsertIgnore);
            else if (t == "replace")
                o.SetInsertType(itReplaceInto);
            else
                throw UsageError("--insert-type must be insert, ignore or replace");
        } else if (flag == "--fields-as-string")
            o.SetFieldsAsString(true);
        else if (flag == "--check-backslashes")
            connection.Options.CheckBackslashes = true;
        else if (flag == "-o" || flag == "--output")
            outPath = value();
        else if (flag == "--password-file")
            passwordFile = value();
        else
            throw UsageError("unknown option '" + args[i] + "'");
    }

    // The file wins over the environment when both are given.
    if (passwordFile)
        connection.Password = ReadPasswordFile(*passwordFile);
    else if (const char* pwd = std::getenv("MYSQL_PWD"))
        connection.Password = pwd;

    // The output is opened before the connection, so a path that cannot be written fails early.
    // Mode 0600 applies to a newly created file and keeps the dumped rows from other users.
    UniqueFd file;
    if (!outPath.empty()) {
        file = UniqueFd(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!file)
            throw std::runtime_error("cannot create " + outPath + ": " + std::strerror(errno));
    }
    Output out(file ? file.get() : STDOUT_FILENO);
    // With the sinks set, the script goes out through the buffer while Backup runs. Both hold a
    // reference to out, so the dump must not write after this function has returned.
    dump.SQL().SetLineSink([&out](std::string_view line) { out.Line(line); },
                           [&out](std::string_view part) { out.Part(part); });
    dump.SetConnection(&connection);
    try {
        connection.Open();
        if (tables) dump.SetTableNames(SessionText(connection, *tables));
        dump.Backup();
        // Inside the try, so that a failure to write the last lines also removes the file.
        out.Flush();
    } catch (...) {
        // Applies to a named file; what has gone to standard output cannot be taken back.
        if (file) {
            file.reset();
            // A script without its closing lines must not pass for a backup.
            ::unlink(outPath.c_str());
        }
        throw;
    }
    // The close is checked too, because some file systems report a failed write no earlier than
    // that.
    if (file && file.reset() != 0)
        throw std::runtime_error("cannot write " + outPath + ": " + std::strerror(errno));
    return 0;
}

}  // namespace

// Status 0 is success or --help, 2 a bad command line, 1 anything else that went wrong. Messages
// go to standard error, so they do not mix with a script on standard output.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "dbvault-dump: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "dbvault-dump: " << e.what() << "\n";
        return 1;
    }
}
