/*
 * Turns SQL record values into cell text and shows lists of records in a read-only,
 * single-selection QTableView over a QStandardItemModel. build must run first, creating the model,
 * the view and the column widths. fill and show then write rows into the existing items, and
 * currentRow reads the selection back.
 */
#include "ui/recordgrid.h"

#include <QDateTime>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QVariant>

QString RecordCellText(const QVariant& v) {
    if (v.isNull()) return QString();
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return v.toString();
}

// A missing or non-numeric MAINID converts to 0, which show treats as no row to keep.
qint64 RecordMainid(const QSqlRecord& r) {
    return r.value(QStringLiteral("MAINID")).toLongLong();
}

void RecordGrid::build(QObject* owner, QWidget* parent, const QString& name,
                       std::vector<Column> cols) {
    columns = std::move(cols);
    model = new QStandardItemModel(0, int(columns.size()), owner);
    view = new QTableView(parent);
    view->setObjectName(name);
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setAlternatingRowColors(true);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
    QHeaderView* h = view->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(true);
    const QFontMetrics fm = h->fontMetrics();
    for (int i = 0; i < int(columns.size()); ++i) {
        const Column& c = columns[size_t(i)];
        model->setHorizontalHeaderItem(i, new QStandardItem(c.title));
        // A column gets the larger of its heading width plus 36 and its sample width plus 16
        // pixels: a 40 px heading with a 100 px sample gives 116.
        h->resizeSection(i, qMax(fm.horizontalAdvance(c.title) + 36,
                                 view->fontMetrics().horizontalAdvance(c.sample) + 16));
        view->setColumnHidden(i, c.hidden);
    }
}

void RecordGrid::fill(const std::vector<QSqlRecord>& rows) {
    // setRowCount drops rows past the new count and adds empty ones, which get items below; text
    // is set only when it differs, so unchanged cells raise no change.
    model->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < int(columns.size()); ++c) {
            const QString text = RecordCellText(rows[size_t(r)].value(columns[size_t(c)].field));
            QStandardItem* item = model->item(r, c);
            if (!item) {
                item = new QStandardItem();
                item->setEditable(false);
                model->setItem(r, c, item);
            }
            if (item->text() != text) item->setText(text);
        }
}

void RecordGrid::show(const std::vector<QSqlRecord>& rows, qint64 keepMainid) {
    fill(rows);
    if (rows.empty()) return;
    int target = 0;
    // With repeated MAINIDs the last match wins; no match leaves row 0.
    for (int r = 0; r < int(rows.size()); ++r)
        if (keepMainid != 0 && RecordMainid(rows[size_t(r)]) == keepMainid) target = r;
    // The current column is kept; with no current index it is column 0.
    const int column = qMax(0, view->currentIndex().column());
    const QModelIndex want = model->index(target, column);
    if (view->currentIndex() != want)
        view->selectionModel()->setCurrentIndex(
            want, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int RecordGrid::currentRow(int count) const {
    if (count <= 0) return -1;
    const QModelIndex i = view->currentIndex();
    // A current row at or past count, left over from a longer list, falls back to 0.
    return i.isValid() && i.row() < count ? i.row() : 0;
}
