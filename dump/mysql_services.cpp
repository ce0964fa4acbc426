#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/contract.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "dump/MySqlServices.h"
#include "dump/dump_session.h"
#include "dump/table_read_plan.h"
#include "mysql/mysql.h"

namespace {

// The character set a run on `c` reads and writes its script in: the
// connection's, or utf8mb4 in Unicode mode.
std::string ScriptCharsetOf(const TMySqlConnection& c) {
    return c.Options.UseUnicode ? "utf8mb4" : text::AsciiLower(c.Options.Charset);
}

}  // namespace

// ---------------------------------------------------------------------------
// TCustomMySqlDumpProcessor

TCustomMySqlDumpProcessor::TCustomMySqlDumpProcessor(TDbDump& owner) : TDbDumpProcessor(owner) {
    IncludeData = true;
}

TCustomMySqlDumpProcessor::~TCustomMySqlDumpProcessor() = default;

bool TCustomMySqlDumpProcessor::SetProp(int identifier, const TDumpPropValue& value) {
    return SetMySqlProp(identifier, value) || TDbDumpProcessor::SetProp(identifier, value);
}

bool TCustomMySqlDumpProcessor::GetProp(int identifier, TDumpPropValue& value) const {
    return GetMySqlProp(identifier, value) || TDbDumpProcessor::GetProp(identifier, value);
}

std::unique_ptr<TMySqlQuery> TCustomMySqlDumpProcessor::CreateQuery() {
    // Forward-only: rows are streamed from the server and not kept.
    auto q = std::make_unique<TMySqlQuery>(Connection());
    q->Streaming = true;
    return q;
}

void TCustomMySqlDumpProcessor::Backup() {
    TMySqlConnection& c = Connection();
    // The script declares the character set the values are read in: the
    // connection's, or UTF-8 (utf8mb4) while it is in Unicode mode.
    unicode_ = c.Options.UseUnicode;
    script_charset_ = ScriptCharsetOf(c);
    script_collation_.clear();
    literal_.Escape.BackslashEscapes = c.BackslashEscapes();
    literal_.Escape.ScriptCharset = script_charset_;
    if (history_session_ != c.Session()) {
        history_writable_ = ServerTakesHistoryRows(c);
        history_session_ = c.Session();
    }
    // The catalog is the run's own unless the series it belongs to read it.
    const bool inSeries = series_ && series_session_ == c.Session();
    if (!inSeries) catalog_.reset();
    std::optional<TDumpSession> session;
    if (inSeries) {
        exact_case_names_ = series_->ExactCaseNames();
    } else {
        session.emplace(c, literal_.Escape.BackslashEscapes);
        exact_case_names_ = session->ExactCaseNames();
    }
    TDbDumpProcessor::Backup();
    if (session) session->End();
}

void TCustomMySqlDumpProcessor::BeginSeries() {
    DBV_CHECK(!series_);
    TMySqlConnection& c = Connection();
    series_ = std::make_unique<TDumpSession>(c, c.BackslashEscapes());
    series_session_ = c.Session();
    catalog_.reset();
}

void TCustomMySqlDumpProcessor::EndSeries() {
    if (!series_) return;
    std::unique_ptr<TDumpSession> series = std::move(series_);
    catalog_.reset();
    // A session that is gone took its settings with it.
    if (series_session_ == Connection().Session())
        series->End();
    else
        series->Abandon();
}

TEscapeSettings TCustomMySqlDumpProcessor::EscapeSettings() const { return literal_.Escape; }

std::string TCustomMySqlDumpProcessor::ScriptSqlMode() const {
    return ScriptSqlModeFor(literal_.Escape.BackslashEscapes);
}

std::string TCustomMySqlDumpProcessor::ServerString(std::string_view bytes) {
    return "'" + Connection().EscapeString(bytes) + "'";
}

void TCustomMySqlDumpProcessor::AddSettings() {
    for (const std::string& line :
         ScriptSettingsLines(script_charset_, IncludeTables || IncludeData || IncludeViews,
                             literal_.Escape.BackslashEscapes))
        AddLine(line);
}

void TCustomMySqlDumpProcessor::RestoreSettings() {
    for (const std::string& line :
         ScriptRestoreLines(script_charset_, IncludeTables || IncludeData || IncludeViews))
        AddLine(line);
}

void TCustomMySqlDumpProcessor::AddDataLine(std::string_view line) {
    // Not cut at its LFs: a value holds one raw only in a script without
    // backslash escapes, which is loaded in the client's binary mode, where
    // every byte counts as it stands.
    Lines().Add(line);
}

void TCustomMySqlDumpProcessor::AddDataPart(std::string_view part) { Lines().AddPart(part); }

void TCustomMySqlDumpProcessor::BackupObjects() {
    CheckQuery();
    if (IncludeTables || IncludeData || IncludeViews) BackupTablesAndViews();
}

void TCustomMySqlDumpProcessor::BackupTablesAndViews() {
    struct Entry {
        std::string name;
        bool view = false;
        bool data = true;  // the table holds its own rows
        // A table by the series' catalog, of this engine: so until its
        // definition says otherwise.
        std::string catalog_engine;
    };
    definition_.clear();
    ScopeGuard endLoop([this] {
        status_.reset();
        definition_.clear();
        Query().Close();
    });
    const auto& given = Owner().TableNameList();
    std::vector<std::string> names = given.empty() ? Connection().GetTableNames() : given;
    bool quoteAll = Owner().Options().QuoteNames;
    for (auto& n : names)
        n = given.empty() ? QuoteName(n) : TMySqlIdentifiers::NormalizeName(n, quoteAll, false);
    std::vector<Entry> entries(names.size());
    // In a series the catalog read once for it tells the tables' engines;
    // the definition each table shows before its rows confirms it.
    TMySqlConnection& c = Connection();
    const bool bySeries =
        series_ && series_session_ == c.Session() && IncludeTables && c.ServerMajorVersion() >= 5;
    for (size_t i = 0; i < names.size(); ++i) {
        Entry& e = entries[i];
        e.name = names[i];
        const TCatalogTable* entry =
            bySeries ? CatalogEntry(SplitTableName(e.name, c.Database)) : nullptr;
        const TCatalogTable* confirmed =
            entry || IncludeTables ? nullptr : ConfirmedEntry(SplitTableName(e.name, c.Database));
        if (entry && !entry->engine.empty()) {
            e.catalog_engine = entry->engine;
            status_engine_ = entry->engine;
        } else if (confirmed && !confirmed->engine.empty()) {
            status_engine_ = confirmed->engine;
        } else {
            e.view = IsView(names[i], names);
        }
        e.data = !RowsLiveElsewhere();
    }
    list_length_ = static_cast<int>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        if (e.view || (!IncludeTables && !IncludeData)) continue;
        Progress(e.name, static_cast<int>(i), list_length_, 0);
        if (!e.catalog_engine.empty()) {
            definition_ = FirstValue("SHOW CREATE TABLE " + e.name, 1);
            if (!DefinitionShowsTableOf(definition_, e.catalog_engine)) {
                // Changed since the catalog was read: asked for alone.
                definition_.clear();
                e.view = IsView(e.name, names);
                e.data = !RowsLiveElsewhere();
                if (e.view) continue;
            }
        }
        BackupTable(e.name, static_cast<int>(i), false, e.data);
    }
    if (!IncludeViews) return;
    std::vector<size_t> views;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].view) views.push_back(i);
    for (size_t i : ViewOrder(entries, views)) {
        Progress(entries[i].name, static_cast<int>(i), list_length_, 0);
        BackupTable(entries[i].name, static_cast<int>(i), true);
    }
}

template <class E>
std::vector<size_t> TCustomMySqlDumpProcessor::ViewOrder(const std::vector<E>& entries,
                                                         const std::vector<size_t>& views) {
    // A view is restored only after the views it reads.  The server writes
    // every name in a view's definition in backticks, so view v reads view w
    // when v's definition holds w's quoted name (a column of the same name
    // only adds an order that is not needed).  Views are taken in list order
    // as soon as what they read is written; a cycle of such matches keeps the
    // list order.
    if (views.size() < 2) return views;
    std::vector<std::string> quoted(views.size()), create(views.size());
    for (size_t k = 0; k < views.size(); ++k) {
        auto parts = TMySqlIdentifiers::SplitObjectName(entries[views[k]].name);
        quoted[k] =
            TMySqlIdentifiers::Quote(TMySqlIdentifiers::NormalizeName(parts.back(), false, true));
        create[k] = FirstValue("SHOW CREATE TABLE " + entries[views[k]].name, 1);
        // Only the definition after "VIEW `name` AS" reads other views.
        size_t self = create[k].find(" VIEW " + quoted[k]);
        if (self != std::string::npos) create[k].erase(0, self + 6 + quoted[k].size());
    }
    std::vector<size_t> order;
    std::vector<bool> done(views.size(), false);
    while (order.size() < views.size()) {
        size_t pick = views.size();
        for (size_t k = 0; k < views.size() && pick == views.size(); ++k) {
            if (done[k]) continue;
            bool ready = true;
            for (size_t j = 0; j < views.size() && ready; ++j)
                if (j != k && !done[j] && create[k].find(quoted[j]) != std::string::npos)
                    ready = false;
            if (ready) pick = k;
        }
        if (pick == views.size())  // a cycle: the first one left
            pick = static_cast<size_t>(std::find(done.begin(), done.end(), false) - done.begin());
        done[pick] = true;
        order.push_back(views[pick]);
    }
    return order;
}

bool TCustomMySqlDumpProcessor::IsView(const std::string& name,
                                       const std::vector<std::string>& runNames) {
    TMySqlConnection& c = Connection();
    if (name.empty() || c.ServerMajorVersion() < 5) return false;
    auto plainParts = [](const std::string& n) {
        auto parts = TMySqlIdentifiers::SplitObjectName(n);
        std::string object = TMySqlIdentifiers::NormalizeName(parts.back(), false, true);
        std::string db = parts.size() >= 2 ? TMySqlIdentifiers::NormalizeName(
                                                 parts[parts.size() - 2], false, true)
                                           : std::string();
        return std::pair{db, object};
    };
    auto [db, object] = plainParts(name);
    if (!status_) {
        auto q = std::make_unique<TMySqlQuery>(c);
        q->Streaming = false;  // stays usable while the tables are read
        // The catalog's engine column alone: the server reads no table's
        // statistics for it, which SHOW TABLE STATUS does for every table
        // (a third of a millisecond each, most of a small table's dump).
        // The server looks the schema up by its exact name; the names it
        // gives may differ from those asked for in letter case only, and
        // are told apart below by the server's own rule.
        std::string sql =
            "SELECT TABLE_NAME AS Name, ENGINE AS Engine FROM information_schema.TABLES WHERE "
            "TABLE_SCHEMA = " +
            ServerString(db.empty() ? c.Database : db);
        if (!Owner().TableNameList().empty()) {
            sql += " AND TABLE_NAME IN (";
            for (size_t i = 0; i < runNames.size(); ++i) {
                if (i) sql += ',';
                // Escaped for the session: a name ending in a backslash, or a
                // quote under NO_BACKSLASH_ESCAPES, must not end the literal.
                sql += ServerString(plainParts(runNames[i]).second);
            }
            sql += ')';
        }
        q->SQL = std::move(sql);
        q->Open();
        status_ = std::move(q);
    }
    // The server's own rule for telling names apart: exact where it keeps
    // names as given (lower_case_table_names 0), blind to letter case where it
    // folds them.
    status_engine_.clear();
    if (!status_->Locate("Name", object, !exact_case_names_)) return false;
    const TMySqlField* engine = status_->FindField("Engine");
    if (engine) status_engine_ = engine->AsString();
    return status_engine_.empty();
}

bool TCustomMySqlDumpProcessor::RowsLiveElsewhere() const {
    // MERGE tables show the rows of their underlying tables, FEDERATED,
    // CONNECT and SPIDER tables those of another server or file: the rows
    // are written where they live, or not at all.
    static constexpr std::string_view kEngines[] = {"MRG_MYISAM", "MRG_ISAM", "MERGE", "FEDERATED",
                                                    "FEDERATEDX", "CONNECT",  "SPIDER"};
    for (std::string_view e : kEngines)
        if (text::AsciiEqualsNoCase(status_engine_, e)) return true;
    return false;
}

std::string TCustomMySqlDumpProcessor::FirstValue(const std::string& sql, int column) {
    TMySqlQuery& q = Query();
    q.SQL = sql;
    q.Open();
    std::string value;
    if (!q.Eof() && column < q.FieldCount()) value = q.Field(column).AsString();
    q.Close();
    return value;
}

void TCustomMySqlDumpProcessor::ReadScriptCollation() {
    if (!script_collation_.empty() || script_charset_.empty()) return;
    script_collation_ = FirstValue(
        "SELECT DEFAULT_COLLATE_NAME FROM information_schema.CHARACTER_SETS WHERE "
        "CHARACTER_SET_NAME = " +
            ServerString(script_charset_),
        0);
    if (script_collation_.empty()) script_collation_ = "?";  // never equal to a collation
}

std::string TCustomMySqlDumpProcessor::ObjectCharsetSetting(const std::string& client,
                                                            const std::string& connection,
                                                            std::string_view text) {
    if (client.empty() || connection.empty() || script_charset_.empty()) return "";
    DBV_CHECK(!script_collation_.empty());
    const std::string lowClient = text::AsciiLower(client);
    std::string sent = lowClient;
    if (lowClient != script_charset_) {
        bool ascii = true, fourBytes = false;
        for (unsigned char ch : text) {
            ascii = ascii && ch < 0x80;
            fourBytes = fourBytes || ch >= 0xF0;
        }
        const bool sameBytes = script_charset_ == "utf8mb4" &&
                               (lowClient == "utf8mb3" || lowClient == "utf8") && !fourBytes;
        if (!ascii && !sameBytes) sent = script_charset_;
    }
    const std::string lowConnection = text::AsciiLower(connection);
    if (sent == script_charset_ && lowConnection == script_collation_) return "";
    return "/*!50003 SET character_set_client = '" + sent + "', collation_connection = '" +
           lowConnection + "' */";
}

std::string TCustomMySqlDumpProcessor::ScriptCharsetSetting() const {
    return "/*!40101 SET NAMES " + script_charset_ + " */";
}

void TCustomMySqlDumpProcessor::BackupTable(std::string name, int position, bool isView,
                                            bool withData) {
    const TDbDumpOptions& options = Owner().Options();
    if ((IncludeTables && !isView) || (isView && IncludeViews)) {
        TMySqlConnection& c = Connection();
        size_t dot = TMySqlIdentifiers::QualifierDot(name);
        std::string shortName;
        bool qualified = false;
        if (dot != std::string::npos) {
            std::string database = TMySqlIdentifiers::UnQuote(name.substr(0, dot));
            if (database != c.Database) {
                shortName =
                    TMySqlIdentifiers::Quote(TMySqlIdentifiers::UnQuote(name.substr(dot + 1)));
                name = TMySqlIdentifiers::Quote(database) + "." + shortName;
                qualified = true;
            }
        }
        if (options.GenerateHeader)
            AddFormatted("-- \r\n-- Table structure for table %s\r\n-- \r\n\r\n", name);
        if (options.AddDrop)
            AddLine((isView ? "DROP VIEW IF EXISTS " : "DROP TABLE IF EXISTS ") + name + ";");
        // A table's definition may have been read to confirm its entry.  A
        // view runs under the character set and collation it was made with.
        std::string charsets;
        if (isView) ReadScriptCollation();
        if (definition_.empty() || qualified || isView) {
            definition_.clear();
            TMySqlQuery& q = Query();
            q.SQL = "SHOW CREATE TABLE " + name;
            q.Open();
            ScopeGuard close([&q] { q.Close(); });
            if (!q.Eof() && q.FieldCount() > 1) definition_ = q.Field(1).AsString();
            if (isView && !q.Eof() && q.FieldCount() > 3)
                charsets =
                    ObjectCharsetSetting(q.Field(2).AsString(), q.Field(3).AsString(), definition_);
        }
        if (!isView && !qualified && !definition_.empty() && Owner().OnTableDefinition) {
            const TTableName table = SplitTableName(name, c.Database);
            if (table.database == c.Database)
                Owner().OnTableDefinition(
                    table.object, definition_,
                    literal_.Escape.BackslashEscapes ? "" : "NO_BACKSLASH_ESCAPES");
        }
        std::string create = definition_ + ";";
        if (qualified) {
            size_t at = create.find(shortName);
            if (at != std::string::npos) create.replace(at, shortName.size(), name);
        }
        if (!charsets.empty()) AddLine(charsets + ";");
        AddLine(create);
        if (!charsets.empty()) AddLine(ScriptCharsetSetting() + ";");
        AddLine("");
        Progress(name, position, list_length_, 0);
    }
    if (IncludeData && !isView && withData) BackupTableData(name, position);
    definition_.clear();
}

void TCustomMySqlDumpProcessor::BackupTableData(const std::string& name, int position) {
    const TDbDumpOptions& options = Owner().Options();
    if (options.GenerateHeader)
        AddFormatted("-- \r\n-- Dumping data for table %s\r\n-- \r\n\r\n", name);
    literal_.HexBlob = HexBlob;
    literal_.FieldsAsString = FieldsAsString;
    TMySqlQuery& q = Query();
    TMySqlConnection& c = Connection();

    TTableReadSettings settings;
    settings.name = name;
    settings.script_charset = script_charset_;
    settings.history_writable = history_writable_;
    settings.truncate = options.AddDrop && !IncludeTables;
    settings.complete_insert = options.CompleteInsert;
    settings.quote_names = options.QuoteNames;
    settings.add_lock = AddLock;
    settings.use_delayed_ins = UseDelayedIns;
    settings.disable_keys = DisableKeys;
    settings.insert_type = InsertType;
    settings.row_condition = Owner().RowCondition;
    const TTableReadPlan plan = ReadPlan(settings, definition_);
    raw_text_ = plan.raw_text;

    for (const std::string& line : plan.truncate_lines) AddLine(line);
    auto endEmpty = [this, &plan] {
        for (const std::string& line : plan.empty_table_lines) AddLine(line);
    };
    // The row count only feeds the progress percentages.  Without a handler
    // the read itself tells whether the table is empty, which spares the
    // server a full scan of every table just to count it.
    int64_t rowCount = 0;
    if (Owner().OnBackupProgress) {
        std::string countText = FirstValue(plan.count_sql, 0);
        std::from_chars(countText.data(), countText.data() + countText.size(), rowCount);
        Progress(name, position, list_length_, 0);
        if (rowCount < 1) {
            endEmpty();
            return;
        }
    }

    // A name outside the session's character set reaches the server only in
    // a statement sent as UTF-8: the client character set is switched for
    // this one statement (results keep theirs) and put back after the read.
    const std::string& readSql = plan.read_sql;
    std::string oldClientCharset;
    if (plan.utf8_read &&
        std::any_of(readSql.begin(), readSql.end(), [](char ch) { return ch & 0x80; })) {
        oldClientCharset = FirstValue("SELECT @@session.character_set_client", 0);
        if (text::AsciiLower(oldClientCharset).rfind("utf8", 0) == 0) oldClientCharset.clear();
    }
    auto restoreClientSql = [this, &oldClientCharset] {
        return "SET SESSION character_set_client = " + ServerString(oldClientCharset);
    };
    if (!oldClientCharset.empty()) c.Execute("SET SESSION character_set_client = utf8mb4");
    ScopeGuard restoreClient([&c, &oldClientCharset, &restoreClientSql] {
        if (oldClientCharset.empty()) return;
        try {
            c.Execute(restoreClientSql());
        } catch (const std::exception&) {
            // The run's own failure is the one the caller sees.
        }
    });

    q.SQL = readSql;
    q.Open();
    if (!confirm_.empty()) {
        // The read holds the table's definition from here on.
        if (catalog_ && Owner().SharedCatalog)
            Owner().SharedCatalog->Confirm(catalog_.get(), confirm_);
        confirm_.clear();
    }
    if (q.Eof()) {
        q.Close();
        restoreClient.Dismiss();
        if (!oldClientCharset.empty()) c.Execute(restoreClientSql());
        endEmpty();
        return;
    }
    for (const std::string& line : plan.before_rows) AddLine(line);

    std::vector<int> ownFields;
    std::vector<std::string> ownNames;
    if (plan.source == TTableReadPlan::TColumnSource::kResultOwn) {
        ownFields = q.UpdatableFields();
        for (int f : ownFields) ownNames.push_back(q.Field(f).Name);
    }
    TInsertShape shape = InsertShape(plan, settings, q.FieldCount(), ownFields, ownNames);
    columns_ = std::move(shape.columns);

    {
        ScopeGuard release([this, &q] {
            std::string().swap(row_buffer_);
            q.Close();
        });
        if (UseExtSyntax)
            WriteExtendedRows(q, name, position, rowCount, shape.prefix);
        else
            WriteSingleRows(q, name, position, rowCount, shape.prefix);
    }

    restoreClient.Dismiss();
    if (!oldClientCharset.empty()) c.Execute(restoreClientSql());
    for (const std::string& line : plan.after_rows) AddLine(line);
}

TTableReadPlan TCustomMySqlDumpProcessor::ReadPlan(const TTableReadSettings& settings,
                                                   std::string_view definition) {
    const TTableName table = SplitTableName(settings.name, Connection().Database);
    confirm_.clear();
    if (!definition.empty()) {
        const TCatalogTable* entry = CatalogEntry(table);
        if (entry && DefinitionAgreesWithCatalog(definition, entry->kind, entry->columns)) {
            confirm_ = table.object;
            return PlanTableRead(settings, entry->kind, entry->columns);
        }
    } else if (const TCatalogTable* entry = ConfirmedEntry(table)) {
        return PlanTableRead(settings, entry->kind, entry->columns);
    }
    const std::string where = CatalogCondition(ServerString(table.database),
                                               ServerString(table.object), exact_case_names_);
    TTableKind kind;
    std::vector<TColumnInfo> columns;
    ReadTableCatalog(where, kind, columns);
    return PlanTableRead(settings, kind, columns);
}

void TCustomMySqlDumpProcessor::ReadTableCatalog(const std::string& where, TTableKind& kind,
                                                 std::vector<TColumnInfo>& columns) {
    TMySqlQuery& q = Query();
    q.SQL = TableCatalogSql(where);
    q.Open();
    if (!q.Eof()) kind = TableKindOf(q.Field(0).AsString(), q.Field(1).AsString());
    q.Close();
    q.SQL = ColumnCatalogSql(where, kind.versioned);
    q.Open();
    for (; !q.Eof(); q.Next()) columns.push_back(ColumnInfoOf(q, 0, kind.versioned));
    q.Close();
}

TColumnInfo TCustomMySqlDumpProcessor::ColumnInfoOf(const TMySqlQuery& q, int first,
                                                    bool versioned) {
    TColumnInfo info;
    info.name = q.Field(first).AsString();
    info.utf8_name = q.Field(first + 1).AsString();
    info.data_type = q.Field(first + 2).AsString();
    info.extra = q.Field(first + 3).AsString();
    info.schema_utf8 = q.Field(first + 4).AsString();
    info.table_utf8 = q.Field(first + 5).AsString();
    if (!q.Field(first + 6).IsNull()) info.charset = q.Field(first + 6).AsString();
    info.default_value = q.Field(first + 7).AsString();
    info.has_scale = !q.Field(first + 8).IsNull();
    if (versioned) info.generation = q.Field(first + 9).AsString();
    return info;
}

std::shared_ptr<const TSchemaCatalog> TSharedSchemaCatalog::Get(
    const std::string& database, const std::string& charset,
    const std::function<TSchemaCatalog()>& read) {
    std::lock_guard lock(mutex_);
    if (!kept_ || kept_->database != database || kept_->charset != charset) {
        kept_ = std::make_shared<const TSchemaCatalog>(read());
        confirmed_.clear();
    }
    return kept_;
}

void TSharedSchemaCatalog::Confirm(const TSchemaCatalog* catalog, const std::string& table) {
    if (!held_definitions_) return;
    std::lock_guard lock(mutex_);
    if (kept_.get() == catalog) confirmed_.insert(table);
}

bool TSharedSchemaCatalog::Confirmed(const TSchemaCatalog* catalog, const std::string& table) {
    std::lock_guard lock(mutex_);
    return kept_.get() == catalog && confirmed_.count(table) > 0;
}

const TCatalogTable* TCustomMySqlDumpProcessor::ConfirmedEntry(const TTableName& table) {
    const auto& shared = Owner().SharedCatalog;
    if (!shared || !series_ || series_session_ != Connection().Session()) return nullptr;
    const TCatalogTable* entry = CatalogEntry(table);
    if (!entry || entry->engine.empty() || !shared->Confirmed(catalog_.get(), table.object))
        return nullptr;
    return entry;
}

const TCatalogTable* TCustomMySqlDumpProcessor::CatalogEntry(const TTableName& table) {
    // Only where the server keeps names as given: a name is then found by
    // its bytes, as the table's own catalog condition finds it.  A name the
    // session's text cannot spell ('?' in its place) may stand for several.
    TMySqlConnection& c = Connection();
    if (!exact_case_names_ || table.database != c.Database ||
        table.object.find('?') != std::string::npos)
        return nullptr;
    if (!catalog_ || catalog_->database != table.database || catalog_->charset != script_charset_) {
        catalog_.reset();
        const auto read = [&] {
            return ReadSchemaCatalog(Query(), table.database, script_charset_, nullptr);
        };
        if (const auto& shared = Owner().SharedCatalog)
            catalog_ = shared->Get(table.database, script_charset_, read);
        else
            catalog_ = std::make_shared<const TSchemaCatalog>(read());
    }
    auto it = catalog_->tables.find(table.object);
    if (it == catalog_->tables.end() || it->second.ambiguous) return nullptr;
    return &it->second;
}

void TSharedSchemaCatalog::ReadNow(TMySqlConnection& connection, const std::string& database,
                                   TMySqlConnection* columnsOn) {
    const std::string charset = ScriptCharsetOf(connection);
    TMySqlQuery q(connection);
    q.Streaming = true;
    std::optional<TMySqlQuery> columns;
    if (columnsOn && ScriptCharsetOf(*columnsOn) == charset) {
        columns.emplace(*columnsOn);
        columns->Streaming = true;
    }
    Get(database, charset, [&] {
        return TCustomMySqlDumpProcessor::ReadSchemaCatalog(q, database, charset,
                                                            columns ? &*columns : nullptr);
    });
}

TSchemaCatalog TCustomMySqlDumpProcessor::ReadSchemaCatalog(TMySqlQuery& q,
                                                            const std::string& database,
                                                            const std::string& charset,
                                                            TMySqlQuery* columnsQuery) {
    TSchemaCatalog catalog;
    catalog.database = database;
    catalog.charset = charset;
    const std::string db = "'" + q.Connection().EscapeString(database) + "'";
    // The columns, on the other session while the tables are read: as
    // without a system-versioned table, which then has them read again.
    std::vector<std::pair<std::string, TColumnInfo>> early;
    std::exception_ptr earlyFailure;
    std::optional<std::jthread> reading;
    if (columnsQuery)
        reading.emplace([&] {
            try {
                TMySqlQuery& c = *columnsQuery;
                c.SQL = SchemaColumnsSql(db, true, false);
                c.Open();
                ScopeGuard close([&c] { c.Close(); });
                for (; !c.Eof(); c.Next())
                    early.emplace_back(c.Field(0).AsString(), ColumnInfoOf(c, 1, false));
            } catch (...) {
                earlyFailure = std::current_exception();
            }
        });
    bool anyVersioned = false;
    {
        ScopeGuard join([&reading] { reading.reset(); });
        q.SQL = SchemaTablesSql(db, true);
        q.Open();
        for (; !q.Eof(); q.Next()) {
            TCatalogTable entry;
            entry.kind = TableKindOf(q.Field(1).AsString(), q.Field(2).AsString());
            if (!q.Field(3).IsNull()) entry.engine = q.Field(3).AsString();
            anyVersioned = anyVersioned || entry.kind.versioned;
            auto [it, added] = catalog.tables.emplace(q.Field(0).AsString(), std::move(entry));
            if (!added) it->second.ambiguous = true;
        }
        q.Close();
    }
    if (earlyFailure) std::rethrow_exception(earlyFailure);
    if (columnsQuery && !anyVersioned) {
        for (auto& [table, info] : early) {
            auto it = catalog.tables.find(table);
            if (it == catalog.tables.end()) continue;  // made since the tables were listed
            it->second.columns.push_back(std::move(info));
        }
        return catalog;
    }
    q.SQL = SchemaColumnsSql(db, true, anyVersioned);
    q.Open();
    for (; !q.Eof(); q.Next()) {
        auto it = catalog.tables.find(q.Field(0).AsString());
        if (it == catalog.tables.end()) continue;  // made since the tables were listed
        it->second.columns.push_back(ColumnInfoOf(q, 1, it->second.kind.versioned));
    }
    q.Close();
    return catalog;
}

size_t TCustomMySqlDumpProcessor::AppendRow(std::string& out, const TMySqlQuery& query,
                                            const std::vector<int>& columns) {
    const size_t lineStart = out.size();
    out += " (";
    // A large value goes into the script (and to the row's handler) piece by
    // piece as it is formatted, never whole.  The spill's function captures
    // one pointer, which std::function keeps without an allocation per row.
    struct Row {
        TCustomMySqlDumpProcessor* self;
        std::string* out;
        size_t valuesStart;  // where the values begin in *out
        size_t spilled;      // bytes of the line that went out
    } row{this, &out, out.size(), 0};
    const TValueSpill spill{kRowPieceSize, [r = &row] {
                                std::string& text = *r->out;
                                if (const auto& onRow = r->self->Owner().OnRowWritten)
                                    onRow(std::string_view(text).substr(r->valuesStart), false);
                                r->self->AddDataPart(text);
                                r->spilled += text.size();
                                text.clear();
                                r->valuesStart = 0;
                            }};
    // How each column is written is the same for every row of the read:
    // worked out at its first row.
    if (row_query_ != &query || row_columns_.size() != columns.size()) {
        row_columns_.clear();
        for (size_t k = 0; k < columns.size(); ++k) {
            TRowColumn c;
            c.field = &query.Field(columns[k]);
            c.kind = LiteralKindOf(*c.field, literal_);
            if (k < raw_text_.size() && raw_text_[k].field >= 0) {
                c.raw = &query.Field(raw_text_[k].field);
                c.raw_charset = &raw_text_[k].charset;
            }
            row_columns_.push_back(c);
        }
        row_query_ = &query;
    }
    bool first = true;
    for (const TRowColumn& c : row_columns_) {
        if (!first) out += ',';
        first = false;
        if (c.raw && !c.raw->IsNull())
            AppendIntroducedHex(out, *c.raw_charset, c.raw->AsBytes(), &spill);
        else
            AppendLiteral(out, c.kind, *c.field, literal_, &spill);
        if (out.size() >= kRowPieceSize) spill.Spill();
    }
    if (const auto& onRow = Owner().OnRowWritten)
        onRow(std::string_view(out).substr(row.valuesStart), true);
    out += ')';
    return row.spilled + out.size() - lineStart;
}

namespace {
int Percent(int64_t row, int64_t count) {
    return count > 0
               ? static_cast<int>(static_cast<double>(row) / static_cast<double>(count) * 100.0)
               : 0;
}
}  // namespace

void TCustomMySqlDumpProcessor::WriteExtendedRows(TMySqlQuery& q, const std::string& name,
                                                  int position, int64_t rowCount,
                                                  const std::string& prefix) {
    row_query_ = nullptr;  // a new read: its fields are worked out at its first row
    TExtendedStatement statement;
    bool open = false;
    bool progress = static_cast<bool>(Owner().OnBackupProgress);
    std::string& buf = row_buffer_;
    while (!q.Eof()) {
        if (progress) Progress(name, position, list_length_, Percent(q.RecNo(), rowCount));
        if (!open) {
            if (CommitBatchSize > 0) AddLine("BEGIN;");
            AddLine(prefix);
            statement.Begin(prefix.size());
            open = true;
        }
        buf.clear();
        const auto rowLength = static_cast<int64_t>(AppendRow(buf, q, columns_));
        q.Next();
        if (statement.EndsAfter(rowLength, q.Eof())) {
            buf += ';';
            if (CommitBatchSize > 0) buf += "\r\nCOMMIT;";
            open = false;
        } else {
            buf += ',';
        }
        AddDataLine(buf);
    }
}

void TCustomMySqlDumpProcessor::WriteSingleRows(TMySqlQuery& q, const std::string& name,
                                                int position, int64_t rowCount,
                                                const std::string& prefix) {
    row_query_ = nullptr;  // a new read: its fields are worked out at its first row
    bool progress = static_cast<bool>(Owner().OnBackupProgress);
    std::string& buf = row_buffer_;
    const int64_t batch = CommitBatchSize;
    while (!q.Eof()) {
        int64_t recNo = q.RecNo();
        if (progress) Progress(name, position, list_length_, Percent(recNo, rowCount));
        if (BeginsBatch(recNo, batch)) AddLine("BEGIN;");
        buf.clear();
        buf += prefix;
        AppendRow(buf, q, columns_);
        buf += ';';
        AddDataLine(buf);
        q.Next();
        if (EndsBatch(recNo, batch, q.Eof())) AddLine("COMMIT;");
    }
}
