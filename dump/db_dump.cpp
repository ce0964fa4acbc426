#include <stdexcept>

#include "base/scope_guard.h"
#include "base/text.h"
#include "dump/DbDump.h"
#include "dump/MySqlServices.h"
#include "mysql/mysql.h"

namespace {

// Trims every control character and the blank from both ends.
std::string_view Trim(std::string_view s) {
    // The casts to unsigned char matter where char is signed: bytes from 0x80 up would be negative
    // there, compare as <= ' ' and be trimmed off names in national character sets.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

}  // namespace

// ---------------------------------------------------------------------------
// TSqlLines

void TSqlLines::Add(std::string_view line) {
    // Without waiting parts the line goes on uncopied. Otherwise it is the tail of a line begun
    // with AddPart: AddPart("ab") and Add("c") give the single line "abc".
    if (pending_.empty()) {
        AddWhole(line);
        return;
    }
    std::string whole = std::move(pending_);
    // A moved-from string has an unspecified value, so it is emptied explicitly before the next
    // line begins.
    pending_.clear();
    whole.append(line);
    AddWhole(whole);
}

void TSqlLines::AddPart(std::string_view part) {
    // With a part sink nothing is collected, and the line sink later receives only the tail of the
    // line. The two sinks must therefore write to the same place, in call order.
    if (part_sink_)
        part_sink_(part);
    else
        pending_.append(part);
}

void TSqlLines::AddWhole(std::string_view line) {
    // A line given to the sink is neither stored nor reported through OnChange.
    if (sink_) {
        sink_(line);
        return;
    }
    lines_.emplace_back(line);
    Changed();
}

void TSqlLines::Clear() {
    // Swapping with a temporary gives back the memory, which clear() may keep; a waiting part can
    // have held a large value. If no line was stored, the return below skips the notification.
    std::string().swap(pending_);
    if (lines_.empty()) return;
    lines_.clear();
    Changed();
}

std::string TSqlLines::Text() const {
    // Two bytes more for each line, since the last one also gets its CR LF: "a" and "bc" need 7
    // bytes.
    size_t n = 0;
    for (auto& l : lines_) n += l.size() + 2;
    std::string out;
    out.reserve(n);
    for (auto& l : lines_) {
        out += l;
        out += "\r\n";
    }
    return out;
}

void TSqlLines::SetText(std::string_view text) {
    BeginUpdate();
    lines_.clear();
    text::ForEachLine(text, [this](std::string_view l) { lines_.emplace_back(l); });
    Changed();
    EndUpdate();
}

void TSqlLines::Assign(const TSqlLines& source) {
    // Equal content returns early, so OnChange does not fire for it. Parts still waiting for their
    // end are not compared or copied.
    if (&source == this || source.lines_ == lines_) return;
    BeginUpdate();
    lines_ = source.lines_;
    Changed();
    EndUpdate();
}

// While an update is open a change is only noted, and EndUpdate reports all of them with one
// OnChange when the outermost update ends.
void TSqlLines::Changed() {
    if (update_count_ > 0) {
        changed_in_update_ = true;
        return;
    }
    if (OnChange) OnChange(*this);
}

void TSqlLines::EndUpdate() {
    // A surplus call is ignored, which keeps the count from going below zero.
    if (update_count_ == 0) return;
    if (--update_count_ == 0 && changed_in_update_) {
        // Reset before the handler runs, so that changes the handler makes inside an update of its
        // own are noted afresh.
        changed_in_update_ = false;
        if (OnChange) OnChange(*this);
    }
}

// ---------------------------------------------------------------------------
// TDbDumpOptions

void TDbDumpOptions::AssignBase(const TDbDumpOptions& source) {
    // No type check is made here; Assign does it before calling.
    GenerateHeader = source.GenerateHeader;
    AddDrop = source.AddDrop;
    QuoteNames = source.QuoteNames;
    CompleteInsert = source.CompleteInsert;
}

void TDbDumpOptions::Assign(const TDbDumpOptions& source) {
    // The exact dynamic types must match. Options of a base class cannot be assigned to those of a
    // derived one, nor the other way round.
    if (typeid(source) != typeid(*this))
        throw std::invalid_argument(std::string("Cannot assign a ") + typeid(source).name() +
                                    " to a " + typeid(*this).name());
    AssignBase(source);
}

// ---------------------------------------------------------------------------
// TDbDump

TDbDump::TDbDump() { InitOptions(); }

TDbDump::~TDbDump() = default;

void TDbDump::Backup() {
    BeginConnection();
    // Made only after BeginConnection has succeeded, so a failed connect is not paired with a
    // release, while an exception from the processor still releases the client.
    ScopeGuard release([this] { EndConnection(); });
    CheckProcessor();
    processor_->Backup();
}

void TDbDump::BeginConnection() {
    if (!connection_) throw std::runtime_error("Connection is not defined");
    connection_->ConnectClient();
}

void TDbDump::EndConnection() noexcept {
    if (connection_) connection_->ReleaseClient();
}

void TDbDump::CheckProcessor() {
    TDbDumpProcessorClass cls = GetProcessorClass();
    // The processor is kept from one backup to the next while its class still fits. If Create
    // throws, processor_ is left empty and the next backup tries again.
    if (processor_ && cls.IsInstance(*processor_)) return;
    processor_.reset();
    SetProcessor(cls.Create(*this));
}

TDbDumpProcessorClass TDbDump::GetProcessorClass() const {
    throw std::logic_error("TDbDump has no processor class");
}

void TDbDump::SetProcessor(std::unique_ptr<TDbDumpProcessor> processor) {
    if (processor.get() != processor_.get()) processor_ = std::move(processor);
}

std::unique_ptr<TDbDumpOptions> TDbDump::CreateOptions() {
    return std::make_unique<TDbDumpOptions>(*this);
}

std::string TDbDump::GetHeader() { throw std::logic_error("TDbDump::GetHeader is abstract"); }

std::string TDbDump::TableNames() const {
    throw std::logic_error("TDbDump::TableNames is not available in the base class");
}

void TDbDump::SetTableNames(std::string_view) {
    throw std::logic_error("TDbDump::TableNames is not available in the base class");
}

void TDbDump::Assign(const TDbDump& source) {
    if (typeid(source) != typeid(*this))
        throw std::invalid_argument(std::string("Cannot assign a ") + typeid(source).name() +
                                    " to a " + typeid(*this).name());
    // Set after the type check and before the other members. Both dumps then use the same
    // connection object, which neither of them copies.
    SetTableNames(source.TableNames());
    connection_ = source.connection_;
    sql_.Assign(source.sql_);
    Debug = source.Debug;
    options_->Assign(*source.options_);
}

// The text must not be a view into names, because names is emptied before the text is read.
// Entries that are empty after trimming are dropped, so "a, b;;c" has four pieces and three names.
void TDbDump::ParseNameList(std::string_view text, std::vector<std::string>& names) {
    text = Trim(text);
    names.clear();
    size_t start = 0;
    // Running to i == size() lets the end of the text close the last name just as a separator
    // would.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ',' && text[i] != ';') continue;
        std::string plain = TMySqlIdentifiers::PlainName(Trim(text.substr(start, i - start)));
        if (!plain.empty()) names.push_back(std::move(plain));
        start = i + 1;
    }
}

std::string TDbDump::FormatNameList(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += TMySqlIdentifiers::NormalizeName(names[i], false, false);
    }
    return out;
}

// A line break inside a "-- " comment would end it, and the rest would be run as SQL. It is
// written as a backslash and a letter: "a", line feed, "b" becomes four characters on one line.
std::string CommentText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// ---------------------------------------------------------------------------
// TDbDumpProcessor

TDbDumpProcessor::TDbDumpProcessor(TDbDump& owner) : owner_(&owner) {}

TDbDumpProcessor::~TDbDumpProcessor() = default;

TMySqlConnection& TDbDumpProcessor::Connection() const {
    if (!owner_->Connection()) throw std::runtime_error("Connection is not defined");
    return *owner_->Connection();
}

void TDbDumpProcessor::AddLine(std::string_view line) {
    // Keeps the rule that one Add is one line. A text ending in a line feed also adds an empty
    // line after it, and a CR before the line feed stays in its line.
    for (size_t lf; (lf = line.find('\n')) != std::string_view::npos; line.remove_prefix(lf + 1))
        owner_->SQL().Add(line.substr(0, lf));
    owner_->SQL().Add(line);
}

void TDbDumpProcessor::AddLines(std::string_view text) {
    text::ForEachLine(text, [this](std::string_view l) { AddLine(l); });
}

void TDbDumpProcessor::AddFormatted(std::string_view format, std::string_view argument) {
    std::string text;
    // This is not printf: only the first "%s" is replaced, and other percent signs stay as they
    // are. The argument is escaped and cannot start a new line, whereas line breaks in the format
    // do split the text.
    size_t at = format.find("%s");
    if (at == std::string_view::npos) {
        text = format;
    } else {
        text.reserve(format.size() + argument.size());
        text.append(format.substr(0, at))
            .append(CommentText(argument))
            .append(format.substr(at + 2));
    }
    AddLines(text);
}

void TDbDumpProcessor::AddHeader() {
    if (owner_->Options().GenerateHeader) AddLines(owner_->GetHeader());
}

void TDbDumpProcessor::Backup() {
    // Comes before Clear, so a failure here leaves the previous script in place.
    CheckTables();
    TSqlLines& sql = owner_->SQL();
    sql.BeginUpdate();
    // Ends the update on an exception too; without it OnChange would stay held back for good.
    // RestoreSettings has no such guard, so after a failure the script lacks its closing lines and
    // the caller must discard it.
    ScopeGuard endUpdate([&sql] { sql.EndUpdate(); });
    sql.Clear();
    AddHeader();
    AddSettings();
    BackupObjects();
    RestoreSettings();
}

std::unique_ptr<TMySqlQuery> TDbDumpProcessor::CreateQuery() {
    return std::make_unique<TMySqlQuery>(Connection());
}

void TDbDumpProcessor::CheckQuery() {
    // The query outlives a backup, and the owner's connection may have been exchanged since, so it
    // is bound again each time.
    if (query_)
        query_->SetConnection(Connection());
    else
        query_ = CreateQuery();
}

const TMySqlIdentifiers& TDbDumpProcessor::GetSQLInfo() const {
    // One shared set of rules for all processors. The query is not used for them; the check below
    // only enforces that CheckQuery ran first.
    static const TMySqlIdentifiers rules;
    if (!query_) throw std::logic_error("GetSQLInfo called before the reading dataset exists");
    return rules;
}

std::string TDbDumpProcessor::QuoteName(std::string_view name) const {
    // An empty name stays empty and does not become a pair of quotes.
    if (name.empty()) return {};
    if (owner_->Options().QuoteNames || TMySqlIdentifiers::QuotesNeeded(name))
        return TMySqlIdentifiers::Quote(name);
    return std::string(name);
}

// The base class knows no properties, so an identifier that gets as far as this version is an
// error.
bool TDbDumpProcessor::SetProp(int identifier, const TDumpPropValue&) {
    throw std::logic_error("Invalid dump property identifier " + std::to_string(identifier));
}

bool TDbDumpProcessor::GetProp(int identifier, TDumpPropValue&) const {
    throw std::logic_error("Invalid dump property identifier " + std::to_string(identifier));
}

void TDbDumpProcessor::Progress(const std::string& name, int num, int count, int percent) {
    if (owner_->OnBackupProgress) owner_->OnBackupProgress(*owner_, name, num, count, percent);
}
