#pragma once
// The Firebird transaction parameters of the main database's handles.
//
// Qt's QIBASE driver starts every transaction (its own for a statement outside one, and
// QSqlDatabase::transaction()) with an empty parameter block, which Firebird reads as
// "snapshot, wait for ever": a row locked by another attachment holds the statement without
// a limit, and the driver offers no option to change it. The program therefore wraps the
// client's isc_start_transaction: a transaction started with an empty block on a handle
// registered here (on the calling thread) gets the handle's block instead, with its lock
// time-out. Everything else passes through unchanged.

#include <QByteArray>

namespace platform::fbtx {

// The block a handle's transactions get; an empty block unregisters. Per thread: a handle
// is used only on the thread that opened it.
void SetParams(unsigned nativeHandle, const QByteArray& tpb);
void Forget(unsigned nativeHandle);
// How many transactions were given a registered block (a check that the wrapper is the one
// the driver calls).
unsigned long long Substituted();

}  // namespace platform::fbtx
