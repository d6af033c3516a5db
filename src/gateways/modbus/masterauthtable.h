#pragma once
// A module's master authentication records (ORV_AUTHLST) as an editable model, for the
// gateway's configuration dialog, on a connection of its own.

#include <memory>

#include <QString>

#include "platform/db/dbconnection.h"

class QSqlTableModel;

class MasterAuthTable {
  public:
    MasterAuthTable();
    ~MasterAuthTable();
    MasterAuthTable(const MasterAuthTable&) = delete;
    MasterAuthTable& operator=(const MasterAuthTable&) = delete;

    // Connects with settings and selects the rows of module mainid, by MAINID; every row
    // saved gets that module as its PARENT. Empty when the rows are there, else the reason.
    QString open(const platform::DbSettings& settings, int mainid);
    // Changes are kept until submitted (OnManualSubmit); null until open() succeeds.
    QSqlTableModel* model() const { return model_.get(); }

  private:
    // The model's queries run on the connection's handle: the model goes first.
    std::unique_ptr<platform::DbConnection> conn_;
    std::unique_ptr<QSqlTableModel> model_;
};
