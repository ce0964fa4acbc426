#include "backup/login_rights.h"

#include <cstdio>
#include <set>
#include <stdexcept>

#include "base/text.h"

namespace backup {
namespace {

// The privileges of the current login (and its role, and PUBLIC) that hold
// for `database`, each as "<where> <privilege>": "*.*" for a global one,
// "db" for a database grant whose pattern matches `database`, "mysql.*" and
// "mysql.<table>" for grants on the mysql schema.
std::set<std::string> HeldRights(TMySqlConnection& c, const std::string& database) {
    // CURRENT_ROLE() is there from MariaDB 10.0.5 and MySQL 8.0 on.
    const bool roles =
        c.ServerVersion().find("MariaDB") != std::string::npos || c.ServerMajorVersion() >= 8;
    const std::string grantees =
        "(CONCAT('''', SUBSTRING_INDEX(CURRENT_USER(), '@', 1), '''@''', "
        "SUBSTRING_INDEX(CURRENT_USER(), '@', -1), ''''), " +
        std::string(roles ? "CONCAT('''', IFNULL(CURRENT_ROLE(), ''), ''''), " : "") +
        "'''PUBLIC''', 'PUBLIC')";
    TMySqlQuery q(c);
    q.Streaming = false;
    // A database grant's name is a LIKE pattern ("dbvault\_drill\_%"), as the
    // server itself matches it.
    q.SQL =
        "SELECT CONCAT('*.* ', PRIVILEGE_TYPE) FROM INFORMATION_SCHEMA.USER_PRIVILEGES "
        "WHERE GRANTEE IN " +
        grantees +
        " UNION SELECT CONCAT('db ', PRIVILEGE_TYPE) FROM "
        "INFORMATION_SCHEMA.SCHEMA_PRIVILEGES WHERE GRANTEE IN " +
        grantees + " AND '" + c.EscapeString(database) +
        "' LIKE TABLE_SCHEMA"
        " UNION SELECT CONCAT('mysql.* ', PRIVILEGE_TYPE) FROM "
        "INFORMATION_SCHEMA.SCHEMA_PRIVILEGES WHERE GRANTEE IN " +
        grantees +
        " AND 'mysql' LIKE TABLE_SCHEMA"
        " UNION SELECT CONCAT('mysql.', TABLE_NAME, ' ', PRIVILEGE_TYPE) FROM "
        "INFORMATION_SCHEMA.TABLE_PRIVILEGES WHERE GRANTEE IN " +
        grantees + " AND TABLE_SCHEMA = 'mysql'";
    q.Open();
    std::set<std::string> held;
    for (; !q.Eof(); q.Next()) held.insert(q.Field(0).AsString());
    q.Close();
    return held;
}

// True for MariaDB 11.3 and later, where SHOW CREATE ROUTINE is a right of
// its own.
bool HasShowCreateRoutine(const TMySqlConnection& c) {
    const std::string version = c.ServerVersion();
    if (version.find("MariaDB") == std::string::npos) return false;
    unsigned major = 0, minor = 0;
    if (std::sscanf(version.c_str(), "%u.%u", &major, &minor) != 2) return false;
    return major > 11 || (major == 11 && minor >= 3);
}

}  // namespace

std::vector<TMissingRight> MissingBackupRights(TMySqlConnection& c, const std::string& database) {
    const std::set<std::string> held = HeldRights(c, database);
    auto heldAs = [&](const std::string& where, const char* right) {
        return held.count(where + " " + right) != 0;
    };
    // On the database, or on every database.
    auto has = [&](const char* right) { return heldAs("*.*", right) || heldAs("db", right); };
    std::vector<TMissingRight> missing;
    if (!has("SHOW VIEW")) missing.push_back({"SHOW VIEW", "görünümlerin (view) tanımları"});
    if (!has("TRIGGER")) missing.push_back({"TRIGGER", "tetikleyiciler (trigger)"});
    if (!has("EVENT")) missing.push_back({"EVENT", "zamanlanmış olaylar (event)"});
    const bool readsRoutines = has("SHOW CREATE ROUTINE") || heldAs("*.*", "SHOW_ROUTINE") ||
                               heldAs("*.*", "SELECT") || heldAs("mysql.*", "SELECT") ||
                               heldAs("mysql.proc", "SELECT");
    if (!readsRoutines)
        missing.push_back({HasShowCreateRoutine(c) ? "SHOW CREATE ROUTINE" : "SELECT ON mysql.proc",
                           "başka bir hesabın yazdığı yordam ve fonksiyonların (routine) "
                           "tanımları"});
    return missing;
}

void CheckBackupRights(TMySqlConnection& c, const std::string& database) {
    const std::vector<TMissingRight> missing = MissingBackupRights(c, database);
    if (missing.empty()) return;
    std::string rights;
    for (const auto& m : missing) rights += (rights.empty() ? "" : ", ") + m.right;
    const TMissingRight& first = missing.front();
    const std::string grant = first.right.find(" ON ") != std::string::npos
                                  ? first.right
                                  : first.right + " ON " + text::BacktickQuoted(database) + ".*";
    throw std::runtime_error("Yedek kullanıcısının " + text::BacktickQuoted(database) +
                             " veritabanı için " + first.right + " yetkisi yok: " + first.what +
                             " görünmüyor, yedek eksik kalırdı (GRANT " + grant +
                             " TO ...). Eksik yetkiler: " + rights);
}

}  // namespace backup
