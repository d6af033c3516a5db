#pragma once
// The SQL gateway's device lists and device log as rows, and the operator's changes to them,
// for its management window. Each call opens conn on the calling thread first and throws
// platform::DbError (or std::exception) when the database fails.

#include <vector>

#include <QSqlRecord>
#include <QString>

#include "platform/db/dbconnection.h"

struct TDidavRegEntry;

// Opens and closes a connection with settings on the calling thread: false with the
// database's reason in error when it cannot be opened.
bool TryConnection(const platform::DbSettings& settings, QString& error);

// Registered devices of a module (reror_uid), by mainid.
std::vector<QSqlRecord> SelectRegisteredDevices(platform::DbConnection& conn, qint64 parentId);
// Devices of a module waiting for approval on one server port (reror_unreguid); orderBy is a
// column name of the list, optionally followed by ASC or DESC.
std::vector<QSqlRecord> SelectWaitingDevices(platform::DbConnection& conn, qint64 parentId,
                                             int serverPort, const QString& orderBy);
// The device log of a module (reror_log), newest first.
std::vector<QSqlRecord> SelectDeviceLog(platform::DbConnection& conn, qint64 parentId);

// Changes a registered device's entry, found by module and uid.
void UpdateRegisteredDevice(platform::DbConnection& conn, const QVariant& parentId,
                            const QVariant& uid, const TDidavRegEntry& entry);
void DeleteRegisteredDevice(platform::DbConnection& conn, qint64 mainid);
void DeleteWaitingDevices(platform::DbConnection& conn, qint64 parentId);
void DeleteDeviceLog(platform::DbConnection& conn, qint64 parentId);
