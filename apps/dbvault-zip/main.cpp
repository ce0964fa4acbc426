// dbvault-zip ARCHIVE MASK [options]: creates ARCHIVE and adds the files that
// MASK names, the way the backup tool does; for checks and benchmarks.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "zip/ZipArchiver.h"

namespace {

const char kUsage[] =
    "usage: dbvault-zip ARCHIVE MASK [options]\n"
    "  --level 0-9            compression mode (default 1)\n"
    "  --base-dir DIR         root of relative masks and stored names\n"
    "  --attr N               search attribute word (default 10431)\n"
    "  --exclude MASK         leave out what MASK matches\n"
    "  --no-recurse           do not search subfolders\n"
    "  --store-path none|relative|full|full-with-drive\n"
    "  --no-compress MASK     store matching files uncompressed (repeatable)\n"
    "  --ansi-names           names in Windows-1254 instead of CP857\n"
    "\n"
    "MASK is matched without regard to case ('*' and '?' are wildcards); a file\n"
    "named exactly MASK is taken as it is.  Folders reached through a symbolic link\n"
    "are not searched (a link to a file is followed and stores the file).  Files\n"
    "whose names differ only in case are separate members.  A file that cannot be\n"
    "read is left out with a warning and the exit status is 18; other failures\n"
    "leave an empty archive and exit 1; usage errors exit 2.\n"
    "\n"
    "What readers see.  Members are written for MS-DOS/Windows as always: names\n"
    "in CP857 (UTF-8 with the UTF-8 flag when CP857 cannot hold them), DOS\n"
    "attributes and local MS-DOS times.  Beside them every non-ASCII name carries\n"
    "the Info-ZIP Unicode Path field (unzip, 7zz and bsdtar extract the right name;\n"
    "unzip needs a UTF-8 locale), every member the extended timestamp with its UTC\n"
    "time (exact in unzip, 7zz and bsdtar from 1970 to 2106; outside that range, and\n"
    "in Python's zipfile, the MS-DOS time in local time, 1980-2107), and the high\n"
    "16 bits of the attributes the Unix mode: unzip restores it without execute\n"
    "bits and never wider than the source; 7zz and bsdtar keep only the read-only\n"
    "bit from an MS-DOS host and create other files 0644 (bsdtar as root: 0664).\n";

// No one to ask: an overwrite question is answered No on stderr.
class StderrDialogs : public TZADialogs {
  public:
    TZAAction AskProcessFileFailure(const std::string&, bool) override { return fxaAbort; }
    TOverwriteAnswer AskOverwrite(const std::string& text) override {
        std::cerr << "dbvault-zip: " << text << "? No\n";
        return oaNo;
    }
};

// Exit status when files were left out, as Info-ZIP's zip ("could not open
// a specified file to read").
constexpr int kSkippedStatus = 18;

[[noreturn]] void Usage(const std::string& problem) {
    std::cerr << "dbvault-zip: " << problem << "\n" << kUsage;
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit must show as a write error (disk full), not end the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);

    std::string archive, mask, exclude;
    int level = 1;
    int32_t attr = kDefaultSearchAttr;
    // No component name: messages get the program's prefix once.
    TZipArchiver zip;
    // Zip64 records only where a size or an offset needs them: small
    // archives are the same bytes as without, large ones open everywhere.
    zip.SetZip64Mode(zmAuto);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage("missing value for " + arg);
            return argv[++i];
        };
        if (arg == "--level") {
            const std::string v = value();
            if (v.size() != 1 || v[0] < '0' || v[0] > '9') Usage("--level takes 0-9");
            level = v[0] - '0';
        } else if (arg == "--base-dir") {
            zip.SetBaseDir(value());
        } else if (arg == "--attr") {
            const std::string v = value();
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 0);
            if (v.empty() || *end) Usage("--attr takes a number");
            attr = static_cast<int32_t>(n);
        } else if (arg == "--exclude") {
            exclude = value();
        } else if (arg == "--no-recurse") {
            zip.Options().Recurse = false;
        } else if (arg == "--store-path") {
            const std::string v = value();
            if (v == "none")
                zip.Options().StorePath = spNoPath;
            else if (v == "relative")
                zip.Options().StorePath = spRelativePath;
            else if (v == "full")
                zip.Options().StorePath = spFullPath;
            else if (v == "full-with-drive")
                zip.Options().StorePath = spFullPathWithDrive;
            else
                Usage("unknown --store-path " + v);
        } else if (arg == "--no-compress") {
            zip.NoCompressionMasks().push_back(value());
        } else if (arg == "--ansi-names") {
            zip.Options().OEMFileNames = false;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            Usage("unknown option " + arg);
        } else if (archive.empty()) {
            archive = arg;
        } else if (mask.empty()) {
            mask = arg;
        } else {
            Usage("too many arguments");
        }
    }
    if (archive.empty() || mask.empty()) Usage("ARCHIVE and MASK are required");

    StderrDialogs dialogs;
    zip.SetDialogs(&dialogs);
    // A file that cannot be read (33), that shrank or could not be read to
    // its end (34) or whose name is too long (61) is left out with a
    // warning, as Info-ZIP's zip does; anything else (a full disk) abandons
    // the archive.
    bool skipped = false, failed = false;
    zip.OnProcessFileFailure = [&](TZABaseArchiver&, const std::string&, TZAProcessOperation,
                                   int nativeError, int, const std::string& message,
                                   TZAAction& action) {
        if (nativeError == 33 || nativeError == 34 || nativeError == 61) {
            std::cerr << "dbvault-zip: warning: " << message << "; file skipped\n";
            skipped = true;
            action = fxaIgnore;
        } else {
            std::cerr << "dbvault-zip: " << message
                      << ". File processing error, possibly disk is full\n";
            failed = true;
            action = fxaAbort;
        }
    };
    try {
        zip.SetCompressionMode(level);
        zip.SetFileName(archive);
        zip.OpenArchive(kOpenModeCreate);
        zip.AddFiles(mask, attr, exclude);
    } catch (const std::exception& e) {
        zip.CloseArchive();
        std::cerr << "dbvault-zip: " << e.what() << "\n";
        return 1;
    }
    zip.CloseArchive();
    return failed ? 1 : skipped ? kSkippedStatus : 0;
}
