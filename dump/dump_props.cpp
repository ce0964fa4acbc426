#include "dump/dump_props.h"

#include <variant>

namespace {

bool AsBool(const TDumpPropValue& v) {
    return std::visit([](auto x) { return static_cast<bool>(x); }, v);
}
int32_t AsInt(const TDumpPropValue& v) {
    return std::visit([](auto x) { return static_cast<int32_t>(x); }, v);
}

}  // namespace

bool TMySqlDumpSettings::SetMySqlProp(int identifier, const TDumpPropValue& value) {
    switch (identifier) {
        case dpIncludeTables:
            IncludeTables = AsBool(value);
            break;
        case dpIncludeViews:
            IncludeViews = AsBool(value);
            break;
        case dpIncludeData:
            IncludeData = AsBool(value);
            break;
        case dpAddLock:
            AddLock = AsBool(value);
            break;
        case dpDisableKeys:
            DisableKeys = AsBool(value);
            break;
        case dpHexBlob:
            HexBlob = AsBool(value);
            break;
        case dpUseExtSyntax:
            UseExtSyntax = AsBool(value);
            break;
        case dpUseDelayedIns:
            UseDelayedIns = AsBool(value);
            break;
        case dpCommitBatchSize:
            CommitBatchSize = AsInt(value);
            break;
        case dpInsertType:
            InsertType = static_cast<TMySqlInsertType>(AsInt(value));
            break;
        case dpFieldsAsString:
            FieldsAsString = AsBool(value);
            break;
        default:
            return false;
    }
    return true;
}

bool TMySqlDumpSettings::GetMySqlProp(int identifier, TDumpPropValue& value) const {
    switch (identifier) {
        case dpIncludeTables:
            value = IncludeTables;
            break;
        case dpIncludeViews:
            value = IncludeViews;
            break;
        case dpIncludeData:
            value = IncludeData;
            break;
        case dpAddLock:
            value = AddLock;
            break;
        case dpDisableKeys:
            value = DisableKeys;
            break;
        case dpHexBlob:
            value = HexBlob;
            break;
        case dpUseExtSyntax:
            value = UseExtSyntax;
            break;
        case dpUseDelayedIns:
            value = UseDelayedIns;
            break;
        case dpCommitBatchSize:
            value = CommitBatchSize;
            break;
        case dpInsertType:
            value = static_cast<uint8_t>(InsertType);
            break;
        case dpFieldsAsString:
            value = FieldsAsString;
            break;
        default:
            return false;
    }
    return true;
}
