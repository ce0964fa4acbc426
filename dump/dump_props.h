// The settings TMySqlDump pushes to its processor, by property identifier
// (TDbDumpProcessor::SetProp / GetProp), and the bag that holds them.
#pragma once

#include <cstdint>

#include "dump/DbDump.h"

// Property identifiers pushed by TMySqlDump (see TMySqlDump's setters).
enum TMySqlDumpProp : int {
    dpIncludeTables = 104,
    dpIncludeViews = 105,
    dpIncludeData = 106,
    dpAddLock = 107,
    dpDisableKeys = 108,
    dpHexBlob = 109,
    dpUseExtSyntax = 110,
    dpUseDelayedIns = 111,
    dpCommitBatchSize = 112,
    dpInsertType = 113,
    dpFieldsAsString = 36,
};

enum TMySqlInsertType : uint8_t { itInsert, itInsertIgnore, itReplaceInto };

// The MySQL processor's settings (values at construction), one per
// TMySqlDumpProp.
struct TMySqlDumpSettings {
    bool IncludeTables = false;
    bool IncludeViews = false;
    bool IncludeData = true;
    bool AddLock = false;
    bool DisableKeys = false;
    bool HexBlob = false;
    bool UseExtSyntax = false;
    bool UseDelayedIns = false;
    int32_t CommitBatchSize = 0;
    TMySqlInsertType InsertType = itInsert;
    bool FieldsAsString = false;

    // Stores `value` in the setting `identifier` names and returns true; a
    // Boolean setting takes any alternative as true when it is not zero,
    // CommitBatchSize and InsertType take its number.  False, with nothing
    // changed, for an identifier that is not a TMySqlDumpProp.
    bool SetMySqlProp(int identifier, const TDumpPropValue& value);
    // Gives the setting `identifier` names (Booleans as bool, CommitBatchSize
    // as int32_t, InsertType as uint8_t) and returns true; false, with
    // `value` unchanged, for an identifier that is not a TMySqlDumpProp.
    bool GetMySqlProp(int identifier, TDumpPropValue& value) const;
};
