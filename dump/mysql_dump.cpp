#include <ctime>
#include <stdexcept>

#include "dump/MySqlDump.h"
#include "platform/mysql.h"
#include "platform/scope_guard.h"
#include "platform/text.h"

namespace {

constexpr unsigned kNoSuchGrant = 1141;  // ER_NONEXISTING_GRANT

// The system's short date and long time, as a Turkish desktop shows them.
std::string NowText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
    return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// TMySqlDumpOptions

TMySqlDumpOptions::TMySqlDumpOptions(TMySqlDump& owner) : TDbDumpOptions(owner) {}

void TMySqlDumpOptions::Push(int identifier, const TDumpPropValue& value) {
    if (TDbDumpProcessor* p = Owner().Processor()) p->SetProp(identifier, value);
}

void TMySqlDumpOptions::SetAddLock(bool value) {
    if (value == add_lock_) return;
    add_lock_ = value;
    Push(dpAddLock, value);
}

void TMySqlDumpOptions::SetDisableKeys(bool value) {
    if (value == disable_keys_) return;
    disable_keys_ = value;
    Push(dpDisableKeys, value);
}

void TMySqlDumpOptions::SetHexBlob(bool value) {
    if (value == hex_blob_) return;
    hex_blob_ = value;
    Push(dpHexBlob, value);
}

void TMySqlDumpOptions::SetUseExtSyntax(bool value) {
    if (value == use_ext_syntax_) return;
    use_ext_syntax_ = value;
    Push(dpUseExtSyntax, value);
}

void TMySqlDumpOptions::SetUseDelayedIns(bool value) {
    if (value == use_delayed_ins_) return;
    use_delayed_ins_ = value;
    Push(dpUseDelayedIns, value);
}

void TMySqlDumpOptions::SetCommitBatchSize(int32_t value) {
    if (value == commit_batch_size_) return;
    commit_batch_size_ = value;
    Push(dpCommitBatchSize, value);
}

void TMySqlDumpOptions::SetInsertType(TMySqlInsertType value) {
    if (value == insert_type_) return;
    insert_type_ = value;
    Push(dpInsertType, static_cast<uint8_t>(value));
}

void TMySqlDumpOptions::SetFieldsAsString(bool value) {
    if (value == fields_as_string_) return;
    fields_as_string_ = value;
    Push(dpFieldsAsString, value);
}

void TMySqlDumpOptions::Assign(const TDbDumpOptions& source) {
    TDbDumpOptions::Assign(source);  // checks the class
    auto& s = static_cast<const TMySqlDumpOptions&>(source);
    SetAddLock(s.add_lock_);
    SetDisableKeys(s.disable_keys_);
    SetHexBlob(s.hex_blob_);
    SetUseExtSyntax(s.use_ext_syntax_);
    SetUseDelayedIns(s.use_delayed_ins_);
    SetCommitBatchSize(s.commit_batch_size_);
    SetInsertType(s.insert_type_);
    SetFieldsAsString(s.fields_as_string_);
}

// ---------------------------------------------------------------------------
// TMySqlDump

TMySqlDump::TMySqlDump() { InitOptions(); }

TMySqlDump::~TMySqlDump() = default;

std::unique_ptr<TDbDumpOptions> TMySqlDump::CreateOptions() {
    return std::make_unique<TMySqlDumpOptions>(*this);
}

TDbDumpProcessorClass TMySqlDump::GetProcessorClass() const {
    TDbDumpProcessorClass cls;
    cls.Name = "TMySqlDumpProcessor";
    cls.IsInstance = [](const TDbDumpProcessor& p) {
        return dynamic_cast<const TMySqlDumpProcessor*>(&p) != nullptr;
    };
    cls.Create = [](TDbDump& owner) -> std::unique_ptr<TDbDumpProcessor> {
        return std::make_unique<TMySqlDumpProcessor>(static_cast<TMySqlDump&>(owner));
    };
    return cls;
}

void TMySqlDump::SetProcessor(std::unique_ptr<TDbDumpProcessor> processor) {
    TDbDump::SetProcessor(std::move(processor));
    if (Processor()) PushAll();
}

void TMySqlDump::PushAll() {
    TDbDumpProcessor& p = *Processor();
    const TMySqlDumpOptions& o = MySqlOptions();
    p.SetProp(dpIncludeTables, objects_.Contains(doTables));
    p.SetProp(dpIncludeViews, objects_.Contains(doViews));
    p.SetProp(dpIncludeData, objects_.Contains(doData));
    p.SetProp(dpAddLock, o.AddLock());
    p.SetProp(dpDisableKeys, o.DisableKeys());
    p.SetProp(dpHexBlob, o.HexBlob());
    p.SetProp(dpUseExtSyntax, o.UseExtSyntax());
    p.SetProp(dpUseDelayedIns, o.UseDelayedIns());
    p.SetProp(dpCommitBatchSize, o.CommitBatchSize());
    p.SetProp(dpInsertType, static_cast<uint8_t>(o.InsertType()));
    p.SetProp(dpFieldsAsString, o.FieldsAsString());
}

void TMySqlDump::SetObjects(TMySqlDumpObjects objects) {
    if (objects == objects_) return;
    objects_ = objects;
    if (TDbDumpProcessor* p = Processor()) {
        p->SetProp(dpIncludeTables, objects_.Contains(doTables));
        p->SetProp(dpIncludeViews, objects_.Contains(doViews));
        p->SetProp(dpIncludeData, objects_.Contains(doData));
    }
}

std::string TMySqlDump::TableNames() const { return FormatNameList(table_names_); }

void TMySqlDump::SetTableNames(std::string_view text) { ParseNameList(text, table_names_); }

void TMySqlDump::Assign(const TDbDump& source) {
    TDbDump::Assign(source);  // checks the class
    auto& s = static_cast<const TMySqlDump&>(source);
    SetObjects(s.objects_);
    proc_names_ = s.proc_names_;
    trigger_names_ = s.trigger_names_;
}

std::string TMySqlDump::GetHeader() {
    TMySqlConnection* c = Connection();
    std::string h;
    h += "-- Dump writer version: 1.0.0\r\n";
    h += "-- MySQL server version: " + (c ? c->ServerVersion() : std::string()) + "\r\n";
    h += "-- MySQL client version: " + TMySqlConnection::ClientVersion() + "\r\n";
    h += "-- Script date " + NowText() + "\r\n";
    h += "-- " + std::string(70, '-') + " \r\n";
    h += "-- Server: " + CommentText(c ? c->Server : std::string()) + "\r\n";
    h += "-- Database: " + CommentText(c ? c->Database : std::string()) + "\r\n";
    h += "\r\n";
    return h;
}

// ---------------------------------------------------------------------------
// TMySqlDumpProcessor

TMySqlDumpProcessor::TMySqlDumpProcessor(TMySqlDump& owner)
    : TCustomMySqlDumpProcessor(owner), mysql_owner_(&owner) {}

void TMySqlDumpProcessor::BackupObjects() {
    CheckQuery();
    TMySqlDumpObjects objects = mysql_owner_->Objects();
    if (objects.Contains(doDatabase)) BackupDatabase();
    if (objects.Contains(doUsers)) BackupUsers();
    if (objects.Contains(doStoredProcs)) BackupStoredProcs();
    TCustomMySqlDumpProcessor::BackupObjects();
    if (objects.Contains(doTriggers)) BackupTriggers();
}

void TMySqlDumpProcessor::BackupDatabase() {
    const TDbDumpOptions& o = Owner().Options();
    std::string d = QuoteName(Connection().Database);
    if (o.GenerateHeader) AddFormatted("-- \r\n-- Database %s structure\r\n-- \r\n\r\n", d);
    if (o.AddDrop) {
        AddLine("USE mysql;");
        AddLine("DROP DATABASE IF EXISTS " + d + ";");
    }
    AddLine("CREATE DATABASE " + d + ";");
    AddLine("USE " + d + ";");
    AddLine("");
}

void TMySqlDumpProcessor::BackupUsers() {
    if (Owner().Options().GenerateHeader) AddLines("-- \r\n-- User permissions\r\n-- \r\n\r\n");
    std::vector<std::string> accounts;
    TMySqlQuery& q = Query();
    q.SQL = "SELECT * FROM mysql.user";
    q.Open();
    for (; !q.Eof(); q.Next())
        accounts.push_back(TMySqlIdentifiers::Quote(q.FieldByName("User").AsBytes()) + "@" +
                           TMySqlIdentifiers::Quote(q.FieldByName("Host").AsBytes()));
    q.Close();
    for (const auto& account : accounts) {
        std::string grant;
        try {
            grant = FirstValue("SHOW GRANTS FOR " + account, 0);
        } catch (const EMySqlError& e) {
            // The server lists accounts it does not load (host names while it
            // skips name resolution) and then says it has no grants for them.
            // Such an account has nothing to restore; every other error ends
            // the run.
            if (e.Code() != kNoSuchGrant) throw;
            continue;
        }
        AddLines(grant + ";");
    }
    AddLine("");
}

void TMySqlDumpProcessor::BackupStoredProcs() {
    const TDbDumpOptions& o = Owner().Options();
    TMySqlConnection& c = Connection();
    const auto& given = mysql_owner_->StoredProcNameList();
    std::vector<std::string> names = given.empty() ? c.GetStoredProcNames() : given;
    for (auto& n : names)
        n = given.empty() ? QuoteName(n) : TMySqlIdentifiers::NormalizeName(n, o.QuoteNames, false);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& r = names[i];
        Progress(r, static_cast<int>(i), static_cast<int>(names.size()), 0);
        std::string kind =
            FirstValue("SELECT type FROM mysql.proc WHERE name = " +
                           ServerString(TMySqlIdentifiers::UnQuote(r)) +
                           " AND LOWER(db) = " + ServerString(text::AsciiLower(c.Database)),
                       0);
        if (o.GenerateHeader) AddFormatted("-- \r\n-- StoredProc %s\r\n-- \r\n\r\n", r);
        AddLine("DELIMITER $$");
        if (o.AddDrop) AddLine("DROP " + kind + " IF EXISTS " + QuoteName(r) + " $$");
        AddLines(FirstValue("SHOW CREATE " + kind + " " + r, 2) + " $$");
        AddLine("DELIMITER ;");
        AddLine("");
        AddLine("");
    }
}

void TMySqlDumpProcessor::BackupTriggers() {
    auto afterDot = [](std::string n) {
        size_t dot = n.find('.');
        if (dot != std::string::npos) n = TMySqlIdentifiers::UnQuote(n.substr(dot + 1));
        return n;
    };
    const auto& tables = mysql_owner_->TableNameList();
    const auto& triggers = mysql_owner_->TriggerNameList();
    if (!tables.empty() && triggers.empty()) {
        for (size_t i = 0; i < tables.size(); ++i) {
            std::string t = afterDot(tables[i]);
            Progress(t, static_cast<int>(i), static_cast<int>(tables.size()), 0);
            WriteTriggers("SHOW TRIGGERS LIKE " + ServerString(t));
        }
        return;
    }
    std::vector<std::string> names = triggers.empty() ? Connection().GetTriggerNames() : triggers;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string g = afterDot(names[i]);
        Progress(g, static_cast<int>(i), static_cast<int>(names.size()), 0);
        WriteTriggers("SHOW TRIGGERS WHERE `trigger` = " + ServerString(g));
    }
}

void TMySqlDumpProcessor::WriteTriggers(const std::string& sql) {
    const TDbDumpOptions& o = Owner().Options();
    TMySqlQuery& q = Query();
    q.SQL = sql;
    q.Open();
    if (q.Eof()) {
        q.Close();
        return;
    }
    ScopeGuard close([&q] { q.Close(); });
    AddLine("DELIMITER $$");
    for (; !q.Eof(); q.Next()) {
        std::string trigger = q.Field(0).AsString();
        if (o.GenerateHeader) AddFormatted("-- \r\n-- Trigger %s\r\n-- \r\n\r\n", trigger);
        if (o.AddDrop && !IncludeTables) AddLine("DROP TRIGGER IF EXISTS " + trigger + " $$");
        AddLine("CREATE TRIGGER " + trigger + " " + q.Field(4).AsString() + " " +
                q.Field(1).AsString() + " ON " + q.Field(2).AsString() + " FOR EACH ROW");
        AddLines(q.Field(3).AsString() + " $$");
        AddLine("");
    }
    AddLine("DELIMITER ;");
    AddLine("");
}
