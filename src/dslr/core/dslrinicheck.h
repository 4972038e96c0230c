#pragma once
// QSettings keeps values it cannot write as text in their serialised binary
// form, "@Variant(...)" (and "@DateTime(...)"), and decodes them with
// QDataStream when it parses a group: on the first read of a key of that
// group, and for every group when it writes the file. That decoding trusts
// the counts it finds: a list that announces two thousand million entries
// makes it reserve them all and throw std::bad_alloc, a list nested a
// hundred thousand deep overflows the stack. A settings file is only handed
// to QSettings after this check has found every such value and walked its
// structure against the bytes that are really there.
//
// The check finds the values the way QSettings' INI reader does (lines,
// quotes, escapes, lists) and accepts only the value types it can walk:
// numbers, characters, strings, byte arrays, and lists, string lists, maps
// and hashes of them, nested a few levels at most. The program writes
// nothing else; any other type makes the file not readable whole.

#include <QByteArray>
#include <QString>

class DslrIniCheck
{
public:
    // Deeper nesting than any file of this program has; QDataStream itself
    // recurses once per level.
    static constexpr int maxDepth = 8;

    // True when QSettings can parse every group of `ini` without risk.
    // Otherwise `reason` names the first value that cannot be read and why.
    static bool readableWhole(const QByteArray& ini, QString* reason = nullptr);

    // One serialised value as QSettings decodes it: `bytes` follow the
    // "@Variant(" prefix (stream version Qt 4.0) or, with `dateTimeForm`,
    // the "@DateTime(" prefix (stream version Qt 5.6).
    static bool variantReadable(const QByteArray& bytes, bool dateTimeForm, QString* reason = nullptr);
};
