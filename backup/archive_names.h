// The names a backup run gives its files, all beside each other in the
// output folder and all made from the database's name (UTF-8) and a local
// time:
//   <db>-yedek-YYYY-MM-DD.sql          the script, the archive's one member
//   <db>-yedek-YYYY-MM-DD-hh.zip       the archive
//   .<db>-yedek-YYYY-MM-DD-hh.zip.XXXXXX  the archive while it is written
//   .<db>-yedek.lock                   the run lock
// Retention (retention.h) reads the archive's name back; the two agree.
#pragma once

#include <ctime>
#include <string>

namespace backup {

// `t` as local time.
std::tm LocalTime(std::time_t t);

// "<name>-yedek-YYYY-MM-DD.sql" and "<name>-yedek-YYYY-MM-DD-hh.zip" for a
// local time; `name` is UTF-8.
std::string SqlFileName(const std::string& name, const std::tm& local);
std::string ArchiveFileName(const std::string& name, const std::tm& local);

// The hidden name the archive `archiveName` is written under, with the
// "XXXXXX" that the temporary file's creation replaces.
std::string TempArchiveTemplate(const std::string& archiveName);

// The name of the run lock of database `name`.
std::string RunLockFileName(const std::string& name);

// The first line of yedekleme.ini in UTF-8: taken as it is when it is valid
// UTF-8, otherwise as the Windows-1254 text older installations hold.
std::string DatabaseNameText(const std::string& line);

// Throws std::runtime_error ("Veritabanı adı dosya adında kullanılamaz: ...")
// when `name` cannot be part of the names above: a '/' would put them
// elsewhere, a NUL would cut every path (and the server's name) short, and
// the longest of the names must fit the file system.
void CheckDatabaseNameForFiles(const std::string& name);

}  // namespace backup
