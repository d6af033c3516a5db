#pragma once
// A read-only table of database rows, shared by the gateways' management windows.

#include <vector>

#include <QSqlRecord>
#include <QString>

class QObject;
class QStandardItemModel;
class QTableView;
class QVariant;
class QWidget;

// A record's value as a cell shows it: nothing for NULL, times to the second.
QString RecordCellText(const QVariant& v);
qint64 RecordMainid(const QSqlRecord& r);

struct RecordGrid {
    struct Column {
        QString field;
        QString title;
        QString sample;  // what the column usually holds, for its first width
        bool hidden = false;
    };

    QTableView* view = nullptr;
    QStandardItemModel* model = nullptr;  // owned by the owner given to build()
    std::vector<Column> columns;

    // The view under parent, one selected row at a time, columns wide enough for their
    // headings and samples.
    void build(QObject* owner, QWidget* parent, const QString& name, std::vector<Column> cols);
    // Shows the rows; items are updated in place, so selection and scroll position stay.
    void fill(const std::vector<QSqlRecord>& rows);
    // fill(), then the row whose MAINID is keepMainid (0: none) becomes current, else the
    // first.
    void show(const std::vector<QSqlRecord>& rows, qint64 keepMainid);
    // Of `count` rows shown: the selected one, else the first; -1 when none is shown.
    int currentRow(int count) const;
};
