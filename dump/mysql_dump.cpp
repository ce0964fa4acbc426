/*
 * Writes the MySQL side of a dump script: database, accounts, routines, triggers and events,
 * around the tables and views of the base class. Switches live on the dump and its options and are
 * copied to the processor as properties, at once if there is one, otherwise when one is set.
 * During a run BackupObjects calls the sections in restore order. They share the processor's
 * Query(), so a result is read and closed before the next statement. TMySqlDumpSeries brackets
 * several runs on one session.
 */
#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "base/scope_guard.h"
#include "base/text.h"
#include "dump/MySqlDump.h"
#include "mysql/mysql.h"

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

// The right a login needs to see the text of an object of `kind`.
std::string RightToShow(const std::string& kind) {
    if (kind == "VIEW") return "SHOW VIEW";
    if (kind == "TRIGGER") return "TRIGGER";
    if (kind == "EVENT") return "EVENT";
    // A routine another account made.
    return "SELECT on mysql.proc; from MariaDB 11.3 on, SHOW CREATE ROUTINE";
}

}  // namespace

// ---------------------------------------------------------------------------
// TMySqlDumpOptions

TMySqlDumpOptions::TMySqlDumpOptions(TMySqlDump& owner) : TDbDumpOptions(owner) {}

// Without a processor the value just stays in the option until SetProcessor hands it over through
// PushAll. A new option therefore needs a setter that calls Push, a line in PushAll and one in
// Assign.
void TMySqlDumpOptions::Push(int identifier, const TDumpPropValue& value) {
    if (TDbDumpProcessor* p = Owner().Processor()) p->SetProp(identifier, value);
}

// As in the setters below, an unchanged value returns before Push. That is sound because PushAll
// has already given a new processor the current values, defaults included.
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

// The base call must stay first, as the static_cast relies on its class check. Using the setters
// instead of copying fields lets this object's own processor learn of each value that changes.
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
    // Only after the base call is Processor() the new one, which has none of the values set so
    // far. It may also be null, and then there is nothing to push.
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
    // Only these three switches are properties of the processor. BackupObjects reads the others
    // (database, users, routines, triggers, events) from Objects() when it runs, so they need no
    // push.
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
// TMySqlDumpSeries

namespace {

// Null when the dump has no processor or one of another class, since dynamic_cast gives null for
// both.
TCustomMySqlDumpProcessor* SeriesProcessor(TMySqlDump& dump) {
    return dynamic_cast<TCustomMySqlDumpProcessor*>(dump.Processor());
}

}  // namespace

TMySqlDumpSeries::TMySqlDumpSeries(TMySqlDump& dump) : dump_(dump) {
    dump_.CheckProcessor();
    // BeginSeries checks that no series is open, so two series cannot overlap on one processor. It
    // also drops the catalog, so that the runs of the series share a fresh one.
    SeriesProcessor(dump_)->BeginSeries();
}

// Ends the series when the caller left early, for example by an exception. An exception leaving a
// destructor would terminate the program, so a failure is swallowed here; a caller that wants to
// hear of it calls End itself.
TMySqlDumpSeries::~TMySqlDumpSeries() {
    if (ended_) return;
    try {
        End();
    } catch (const std::exception&) {
        // The run's own failure is the one the caller sees.
    }
}

void TMySqlDumpSeries::End() {
    // Set before EndSeries runs: if that throws, the destructor must not try a second time.
    ended_ = true;
    if (TCustomMySqlDumpProcessor* p = SeriesProcessor(dump_)) p->EndSeries();
}

// ---------------------------------------------------------------------------
// TMySqlDumpProcessor

TMySqlDumpProcessor::TMySqlDumpProcessor(TMySqlDump& owner)
    : TCustomMySqlDumpProcessor(owner), mysql_owner_(&owner) {}

// The sections stand in the order a restore needs. The database comes first, since its USE line
// decides where later statements go. Routines come before the views that may call them; their
// bodies may name tables not made yet, which the server does not check when it creates a routine.
void TMySqlDumpProcessor::BackupObjects() {
    CheckQuery();
    TMySqlDumpObjects objects = mysql_owner_->Objects();
    if (objects.Contains(doDatabase)) BackupDatabase();
    if (objects.Contains(doUsers)) BackupUsers();
    if (objects.Contains(doStoredProcs)) BackupStoredProcs();
    TCustomMySqlDumpProcessor::BackupObjects();
    // Triggers after the rows (loading them fires none), events after the
    // triggers; one section for both.
    std::vector<TShownObject> later;
    if (objects.Contains(doTriggers)) later = TriggerList();
    if (objects.Contains(doEvents)) {
        std::vector<TShownObject> events = EventList();
        later.insert(later.end(), events.begin(), events.end());
    }
    WriteShownObjects(later);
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
    // The accounts are gathered and the query closed first, because FirstValue in the second loop
    // sends SHOW GRANTS through the same Query().
    std::vector<std::string> accounts;
    TMySqlQuery& q = Query();
    q.SQL = "SELECT * FROM mysql.user";
    q.Open();
    // User and host are quoted apart, so an @ inside either is not taken for the separator: root
    // and localhost give `root`@`localhost`.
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

// Reads the whole result into memory and closes the query, so a caller can send other statements
// while it walks the rows. No rows give an empty vector.
std::vector<std::vector<std::string>> TMySqlDumpProcessor::Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    TMySqlQuery& q = Query();
    q.SQL = sql;
    q.Open();
    for (; !q.Eof(); q.Next()) {
        std::vector<std::string> row;
        for (int i = 0; i < q.FieldCount(); ++i) row.push_back(q.Field(i).AsString());
        rows.push_back(std::move(row));
    }
    q.Close();
    return rows;
}

void TMySqlDumpProcessor::BackupStoredProcs() {
    const std::string db = ServerString(Connection().Database);
    const std::string list =
        "SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES WHERE "
        "ROUTINE_SCHEMA = " +
        db;
    // A given name stands for the procedure, the function or both that
    // carry it.
    std::vector<std::vector<std::string>> routines;
    // An empty list means all routines of the database. Otherwise each name is looked up without
    // its quotes, and one carried by both kinds gives two rows, FUNCTION before PROCEDURE.
    const auto& given = mysql_owner_->StoredProcNameList();
    if (given.empty()) {
        routines = Rows(list + " ORDER BY ROUTINE_TYPE, ROUTINE_NAME");
    } else {
        for (const auto& n : given) {
            std::string plain = TMySqlIdentifiers::UnQuote(n);
            auto found = Rows(list + " AND ROUTINE_NAME = " + ServerString(plain) +
                              " ORDER BY ROUTINE_TYPE");
            // Thrown before WriteShownObjects has written a line of this section: a misspelt name
            // ends the run instead of giving a script that lacks the routine.
            if (found.empty())
                throw std::runtime_error("Stored routine " + TMySqlIdentifiers::Quote(plain) +
                                         " does not exist");
            routines.insert(routines.end(), found.begin(), found.end());
        }
    }
    std::vector<TShownObject> objects;
    for (const auto& r : routines) {
        const bool function = r[0] == "FUNCTION";
        objects.push_back({function ? "FUNCTION" : "PROCEDURE", r[1],
                           function ? "Create Function" : "Create Procedure"});
    }
    WriteShownObjects(objects);
}

// Settles which triggers to write, by name only; WriteShownObjects reads their texts. Named
// triggers win over named tables, and with neither list the names come from GetTriggerNames.
std::vector<TMySqlDumpProcessor::TShownObject> TMySqlDumpProcessor::TriggerList() {
    auto afterDot = [](std::string n) {
        // `shop`.`orders` becomes orders; a name without a qualifier is unquoted whole.
        size_t dot = TMySqlIdentifiers::QualifierDot(n);
        return TMySqlIdentifiers::UnQuote(dot == std::string::npos ? n : n.substr(dot + 1));
    };
    const auto& tables = mysql_owner_->TableNameList();
    const auto& triggers = mysql_owner_->TriggerNameList();
    std::vector<std::string> names;
    if (!tables.empty() && triggers.empty()) {
        // The triggers of the tables named: a LIKE pattern each, as SHOW
        // TRIGGERS takes it; in the order that restores them (FOLLOWS and
        // PRECEDES name earlier ones).
        for (size_t i = 0; i < tables.size(); ++i) {
            std::string t = afterDot(tables[i]);
            Progress(t, static_cast<int>(i), static_cast<int>(tables.size()), 0);
            for (auto& row : Rows("SHOW TRIGGERS LIKE " + ServerString(t)))
                names.push_back(std::move(row[0]));
        }
    } else if (triggers.empty()) {
        names = Connection().GetTriggerNames();
    } else {
        for (const auto& g : triggers) names.push_back(afterDot(g));
    }
    std::vector<TShownObject> objects;
    for (auto& n : names) objects.push_back({"TRIGGER", std::move(n), "SQL Original Statement"});
    return objects;
}

std::vector<TMySqlDumpProcessor::TShownObject> TMySqlDumpProcessor::EventList() {
    std::vector<TShownObject> objects;
    for (auto& row : Rows("SELECT EVENT_NAME FROM information_schema.EVENTS WHERE EVENT_SCHEMA = " +
                          ServerString(Connection().Database) + " ORDER BY EVENT_NAME"))
        objects.push_back({"EVENT", std::move(row[0]), "Create Event"});
    return objects;
}

// Writes one section, for routines or for triggers followed by events. Each object gets its
// optional header and DROP, the settings it was made under, its text, and a line returning to the
// script's character set.
void TMySqlDumpProcessor::WriteShownObjects(const std::vector<TShownObject>& objects) {
    if (objects.empty()) return;
    const TDbDumpOptions& o = Owner().Options();
    // Each object is created under the SQL mode (and an event under the time
    // zone) it was defined with, which decide how its text reads.  Alone, the
    // section keeps the loading session's settings and puts them back; inside
    // a script that set its own for the tables, it puts back those.
    const bool scriptSession = IncludeTables || IncludeData || IncludeViews;
    // A run with routines and triggers but no tables saves twice. The first section has put the
    // settings back by then, so the second saves the same values.
    if (!scriptSession) {
        AddLine("/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;");
        AddLine("/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE */;");
    }
    // Must come before the loop: ObjectCharsetSetting checks that the collation is known, and
    // reading it needs the Query() that the loop keeps open on SHOW CREATE.
    ReadScriptCollation();
    AddLine("DELIMITER $$");
    TMySqlQuery& show = Query();
    for (size_t i = 0; i < objects.size(); ++i) {
        const TShownObject& object = objects[i];
        const std::string name = QuoteName(object.name);
        Progress(object.name, static_cast<int>(i), static_cast<int>(objects.size()), 0);
        show.SQL = "SHOW CREATE " + object.kind + " " + TMySqlIdentifiers::Quote(object.name);
        show.Open();
        ScopeGuard close([&show] { show.Close(); });
        // Found by name because its position varies: third for a routine or trigger, fourth for an
        // event, which has time_zone before it.
        const TMySqlField* create = show.FindField(object.createColumn);
        // Without the rights to see it the server shows no text: a backup
        // without the object must not pass for a whole one.
        if (show.Eof() || !create || create->IsNull())
            throw std::runtime_error(show.SQL +
                                     ": the server shows no definition; the login lacks the "
                                     "right to see it (" +
                                     RightToShow(object.kind) + ")");
        if (o.GenerateHeader) {
            std::string label = object.kind;
            // Lowers all but the first letter: in "TRIGGER", 'R' (82) - 65 + 97 gives 'r' (114),
            // so the label reads "Trigger". The sum holds for A to Z only, which is all the kinds
            // contain.
            std::transform(label.begin() + 1, label.end(), label.begin() + 1,
                           [](char c) { return static_cast<char>(c - 'A' + 'a'); });
            AddFormatted("-- \r\n-- " + label + " %s\r\n-- \r\n", name);
        }
        // Triggers go with their tables when the tables are written again.
        if (o.AddDrop && !(object.kind == "TRIGGER" && IncludeTables))
            AddLine("DROP " + object.kind + " IF EXISTS " + name + " $$");
        // Of these kinds only an event has this column. The zone is not put back after each event:
        // the next sets its own, and the section's end resets it.
        if (const TMySqlField* zone = show.FindField("time_zone"))
            AddLine("/*!40103 SET TIME_ZONE=" + QuoteString(zone->AsBytes(), EscapeSettings()) +
                    " */ $$");
        // Written for each object, even if the mode has not changed, so none depends on what the
        // one before it left behind.
        AddLine("/*!40101 SET SQL_MODE=" +
                QuoteString(show.FieldByName("sql_mode").AsBytes(), EscapeSettings()) + " */ $$");
        const TMySqlField* client = show.FindField("character_set_client");
        const TMySqlField* connection = show.FindField("collation_connection");
        const std::string text = create->AsString();
        // In a utf8mb4 script, an object made under latin1 keeps latin1 as its client set if its
        // text is plain ASCII. With a byte of 0x80 or more the line names utf8mb4, or the script's
        // bytes would be misread as latin1. An empty result means the script's own settings fit.
        const std::string charsets =
            client && connection
                ? ObjectCharsetSetting(client->AsString(), connection->AsString(), text)
                : "";
        if (!charsets.empty()) AddLine(charsets + " $$");
        AddLine(text + " $$");
        // Put back at once: an empty `charsets` for the next object assumes the script's settings,
        // and its header and DROP are read under them.
        if (!charsets.empty()) AddLine(ScriptCharsetSetting() + " $$");
    }
    AddLine("DELIMITER ;");
    if (scriptSession) {
        // Fixed values, since this branch saved nothing at the start of the section.
        AddLine("/*!40101 SET SQL_MODE='" + ScriptSqlMode() + "' */;");
        AddLine("/*!40103 SET TIME_ZONE='+00:00' */;");
    } else {
        AddLine("/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;");
        AddLine("/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;");
    }
}
