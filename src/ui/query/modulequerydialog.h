#pragma once
// ModuleQueryDialog: finds modules by path, configuration text and type; locates them in the
// module list or passes them to the report window.

#include <vector>

#include <QDialog>
#include <QSqlRecord>
#include <QStringList>

#include "ui/query/queryactmode.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class CacheDbService;
class ModuleRegistry;

class ModuleQueryDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ModuleQueryDialog(QWidget* parent = nullptr);

    // First use only: the mode starts as QamNone and is not reset afterwards.
    void intself(CacheDbService* svc, ModuleRegistry* dist, const QString& guid);
    bool inited() const { return selfDbService_ != nullptr && selfModuleDist_ != nullptr; }

    // The ticked conditions, one per line with " and " lines between; empty when none.
    QString whereClause() const;
    // "开始查询": the information box of "msg_notcond" without a condition; database
    // errors propagate and leave the grid as it was.
    bool runQuery();
    // MAINIDs of the selected rows in selection order.
    bool getResList(QStringList& out) const;
    TQueryACTMode mode() const { return queryActMode_; }
    const std::vector<QSqlRecord>& resultRows() const { return result_; }
    bool resultOpen() const { return resultOpen_; }
    // "查看、打印报表" for the current result.
    void openReport();

    QTableWidget* grid() const { return grid_; }

  private:
    void pickNode();
    void pickType();

    CacheDbService* selfDbService_ = nullptr;
    ModuleRegistry* selfModuleDist_ = nullptr;
    QString selfguid_;
    TQueryACTMode queryActMode_ = QamNone;
    std::vector<QSqlRecord> result_;
    bool resultOpen_ = false;

    QCheckBox* chkPath_ = nullptr;
    QLineEdit* edtPath_ = nullptr;
    QCheckBox* chkParams_ = nullptr;
    QLineEdit* edtParams_ = nullptr;
    QCheckBox* chkType_ = nullptr;
    QLineEdit* edtType_ = nullptr;
    QPlainTextEdit* mmType_ = nullptr;
    QPushButton* btnReport_ = nullptr;
    QTableWidget* grid_ = nullptr;
};
