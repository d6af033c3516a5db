#pragma once
// The "主机鉴权" page of the Modbus gateway's configuration dialog: a grid over the module's
// ORV_AUTHLST rows with a navigator, and the explanation of the records.

#include <memory>

#include <QSqlRecord>
#include <QString>
#include <QWidget>

#include "gateways/modbus/masterauthtable.h"

class QLabel;
class TOrvAuthDelegate;
class QSqlTableModel;
class QTableView;
class QTabWidget;
class QToolButton;

// What is wrong with a record before it is saved (the table's CHECK constraints and field
// sizes, as a text for the operator); empty when it may be saved. row is shown 1-based.
QString OrvAuthRowProblem(const QSqlRecord& rec, int row);

class TOrvAuthPage : public QWidget {
    Q_OBJECT
  public:
    explicit TOrvAuthPage(QWidget* parent = nullptr);
    ~TOrvAuthPage() override;

    // Opens the module's records on a connection of the page's own with the given settings.
    // A module without main id or a connection that fails leaves the grid disabled with the
    // reason shown; answers whether the grid is usable.
    bool open(const platform::DbSettings& settings, int mainid);
    bool isOpen() const { return model_ != nullptr; }

    // Navigator actions. post() saves every pending row (false: nothing saved, the reason
    // shown); cancel() drops them.
    void first();
    void last();
    void insert();
    void remove();
    void edit();
    bool post();
    void cancel();
    bool hasPendingRows() const;

    QSqlTableModel* model() const { return model_; }
    QTableView* view() const { return view_; }

  private:
    void close();
    void updateButtons();
    void selectRow(int row);
    int currentRow() const;

    QTabWidget* tabs_ = nullptr;
    QTableView* view_ = nullptr;
    TOrvAuthDelegate* delegate_ = nullptr;
    QLabel* state_ = nullptr;
    QToolButton* btnFirst_ = nullptr;
    QToolButton* btnLast_ = nullptr;
    QToolButton* btnInsert_ = nullptr;
    QToolButton* btnDelete_ = nullptr;
    QToolButton* btnEdit_ = nullptr;
    QToolButton* btnPost_ = nullptr;
    QToolButton* btnCancel_ = nullptr;
    std::unique_ptr<MasterAuthTable> table_;
    QSqlTableModel* model_ = nullptr;  // table_'s
};
