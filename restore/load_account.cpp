#include "restore/load_account.h"

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "base/text.h"

namespace restore {

const char kLoadAccountPrefix[] = "dbvault_restore_";

namespace {

std::string RandomHex(int words) {
    std::random_device random;
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < words; ++i) {
        const uint32_t r = random();
        for (int k = 0; k < 8; ++k) hex += kDigits[(r >> (4 * k)) & 15];
    }
    return hex;
}

std::string Literal(TMySqlConnection& c, std::string_view text) {
    return "'" + c.EscapeString(text) + "'";
}

// `database` as GRANT takes it: there "_" and "%" stand for any character,
// unless escaped.
std::string GrantDatabase(std::string_view database) {
    std::string escaped;
    for (char ch : database) {
        if (ch == '_' || ch == '%' || ch == '\\') escaped += '\\';
        escaped += ch;
    }
    return text::BacktickQuoted(escaped);
}

// What a backup's tables and rows need; views, routines, triggers and
// events are the login's to make (a view is made as the account first, so
// that the server checks what it reads: CREATE VIEW).
constexpr const char* kRights =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, INDEX, ALTER, REFERENCES, "
    "CREATE TEMPORARY TABLES, LOCK TABLES, CREATE VIEW";

}  // namespace

void DropLeftLoadAccounts(TMySqlConnection& c) {
    std::vector<std::pair<std::string, std::string>> left;
    try {
        TMySqlQuery q(c);
        q.Streaming = false;
        q.SQL =
            "SELECT User, Host FROM mysql.user WHERE User LIKE 'dbvault\\_restore\\_%' AND "
            "IS_USED_LOCK(User) IS NULL";
        q.Open();
        for (; !q.Eof(); q.Next()) left.emplace_back(q.Field(0).AsString(), q.Field(1).AsString());
    } catch (const EMySqlError&) {
        return;  // the login may not read the accounts
    }
    for (const auto& [user, host] : left) {
        try {
            c.Execute("DROP USER IF EXISTS " + Literal(c, user) + "@" + Literal(c, host));
        } catch (const EMySqlError&) {
        }
    }
}

TLoadAccount::TLoadAccount(const TMySqlConnection& login, const std::string& database) {
    keeper_.SetLogin(login);
    keeper_.Options.Charset = "utf8mb4";
    keeper_.Open();
    // The lock lives as long as this session: no idle limit may end it.
    keeper_.Execute("SET SESSION wait_timeout = 31536000");
    DropLeftLoadAccounts(keeper_);
    user_ = kLoadAccountPrefix + RandomHex(2);
    password_ = "Rv-" + RandomHex(4);
    {
        TMySqlQuery q(keeper_);
        q.Streaming = false;
        q.SQL = "SELECT GET_LOCK(" + Literal(keeper_, user_) + ", 0), USER()";
        q.Open();
        if (q.Field(0).AsString() != "1")
            throw EMySqlError(0, user_ + " hesabının kilidi başka bir geri yüklemede");
        const std::string seen = q.Field(1).AsString();
        host_ = seen.substr(seen.rfind('@') + 1);
    }
    const std::string account = Literal(keeper_, user_) + "@" + Literal(keeper_, host_);
    keeper_.Execute("CREATE USER " + account + " IDENTIFIED BY " + Literal(keeper_, password_));
    try {
        keeper_.Execute(std::string("GRANT ") + kRights + " ON " + GrantDatabase(database) +
                        ".* TO " + account);
    } catch (const EMySqlError&) {
        try {
            keeper_.Execute("DROP USER " + account);
        } catch (const EMySqlError&) {
        }
        throw;
    }
}

TLoadAccount::~TLoadAccount() {
    try {
        if (!keeper_.Ping()) {
            keeper_.Close();
            keeper_.Open();
        }
        keeper_.Execute("DROP USER IF EXISTS " + Literal(keeper_, user_) + "@" +
                        Literal(keeper_, host_));
    } catch (const EMySqlError&) {
        // Left for the next restore, which finds its lock free.
    }
}

std::string TLoadAccount::Name() const { return "'" + user_ + "'@'" + host_ + "'"; }

void TLoadAccount::LogIn(TMySqlConnection& session) const {
    session.Username = user_;
    session.Password = password_;
}

}  // namespace restore
