#pragma once
// TreeQueryDialog: finds management tree nodes by a part of their path.

#include <QDialog>
#include <QStringList>

#include "ui/query/queryactmode.h"

class QLineEdit;
class QTableWidget;
class CacheDbService;

class TreeQueryDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TreeQueryDialog(QWidget* parent = nullptr);

    // First use: the data service's main connection; the mode starts as QamNone and is
    // not reset afterwards.
    void intself(CacheDbService* svc);
    bool inited() const { return svc_ != nullptr; }

    // "开始查询"; database errors propagate.
    void runQuery();
    TQueryACTMode mode() const { return queryActMode_; }
    // The current row's MAINID; empty when no query ran.
    bool getResList(QStringList& out) const;
    QTableWidget* grid() const { return grid_; }
    QLineEdit* keyword() const { return keyword_; }

  private:
    CacheDbService* svc_ = nullptr;
    TQueryACTMode queryActMode_ = QamNone;
    QLineEdit* keyword_ = nullptr;
    QTableWidget* grid_ = nullptr;
};
