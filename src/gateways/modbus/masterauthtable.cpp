/*
 * Opens a QSqlTableModel over one module's ORV_AUTHLST rows, on a database connection owned by the
 * table, and makes every inserted or updated row carry that module's MAINID as PARENT.
 */
#include "gateways/modbus/masterauthtable.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QSqlTableModel>

MasterAuthTable::MasterAuthTable() = default;

MasterAuthTable::~MasterAuthTable() {
    // The model goes before the connection whose database handle it uses.
    model_.reset();
    conn_.reset();
}

QString MasterAuthTable::open(const platform::DbSettings& settings, int mainid) {
    // Reopening drops the previous model before its connection.
    model_.reset();
    conn_.reset();
    try {
        conn_ = std::make_unique<platform::DbConnection>();
        conn_->setSettings(settings);
        conn_->connect();
        model_ = std::make_unique<QSqlTableModel>(nullptr, conn_->database());
    } catch (const std::exception& e) {
        // A failure to connect leaves model() null and returns the exception's text.
        return QString::fromLocal8Bit(e.what());
    }
    QSqlTableModel& m = *model_;
    m.setEditStrategy(QSqlTableModel::OnManualSubmit);
    m.setTable(QStringLiteral("ORV_AUTHLST"));
    m.setFilter(QStringLiteral("PARENT=%1").arg(mainid));
    const int idCol = m.fieldIndex(QStringLiteral("MAINID"));
    if (idCol >= 0) m.setSort(idCol, Qt::AscendingOrder);
    if (!m.select()) {
        QString why = m.lastError().text();
        // On a failed select the model is dropped and model() stays null, while the connection is
        // kept.
        model_.reset();
        return why;
    }
    // Every row reaches the database with this module as its parent.
    QObject::connect(&m, &QSqlTableModel::beforeInsert, &m, [mainid](QSqlRecord& rec) {
        rec.setValue(QStringLiteral("PARENT"), mainid);
        // Marked as generated, so PARENT goes into the INSERT or UPDATE even when no one edited
        // it.
        rec.setGenerated(QStringLiteral("PARENT"), true);
    });
    QObject::connect(&m, &QSqlTableModel::beforeUpdate, &m, [mainid](int, QSqlRecord& rec) {
        rec.setValue(QStringLiteral("PARENT"), mainid);
        rec.setGenerated(QStringLiteral("PARENT"), true);
    });
    return {};
}
