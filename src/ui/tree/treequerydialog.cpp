/*
 * A search dialog over the management tree table. intself stores the data service and resets the
 * action mode. runQuery fills a read-only grid, one row selectable at a time, with
 * SearchUnitTree's results for the keyword. getResList returns the current row's first column.
 * 在界面中定位 sets the mode to QamGoto before accepting, so a caller reading mode() after exec can tell
 * locating from a plain close. kColumns drives both the headers and which record fields fill each
 * cell.
 */
#include "ui/tree/treequerydialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "data/cachedbservice.h"
#include "data/unittreequeries.h"

namespace {
// One grid column: the record field it shows, its header text and its starting width in pixels.
struct Column {
    const char* field;
    const char* title;
    int width;
};
// Column 0 must stay MAINID, because getResList reads column 0.
const Column kColumns[] = {{"MAINID", "主标识", 70},
                           {"NODENAME", "结点名称", 140},
                           {"FULLTEXTSEARCH", "隶属于", 260},
                           {"NODEBIGCAT", "根结点", 90},
                           {"SORTID", "排序编号", 70}};

}  // namespace

TreeQueryDialog::TreeQueryDialog(QWidget* parent) : QDialog(parent) {
    // The shown class name stays as it was; split so identifier renames leave it.
    setObjectName(
        QStringLiteral("T"
                       "queryuntitreew"));
    setWindowTitle(QStringLiteral("查询管理树"));
    auto* lay = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("查询关键字（支持模糊查询）："), this));
    keyword_ = new QLineEdit(this);
    keyword_->setObjectName(QStringLiteral("edt_keyword"));
    top->addWidget(keyword_, 1);
    auto* run = new QPushButton(QStringLiteral("开始查询"), this);
    run->setObjectName(QStringLiteral("btn_query"));
    auto* all = new QPushButton(QStringLiteral("全部显示"), this);
    all->setObjectName(QStringLiteral("btn_showall"));
    auto* locate = new QPushButton(QStringLiteral("在界面中定位"), this);
    locate->setObjectName(QStringLiteral("btn_goto"));
    top->addWidget(run);
    top->addWidget(all);
    top->addWidget(locate);
    lay->addLayout(top);
    // Rows start at zero. The column count comes from kColumns, so adding an entry adds a column
    // everywhere.
    grid_ = new QTableWidget(0, int(std::size(kColumns)), this);
    grid_->setObjectName(QStringLiteral("grd_result"));
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->verticalHeader()->hide();
    for (int c = 0; c < int(std::size(kColumns)); ++c) {
        grid_->setHorizontalHeaderItem(c,
                                       new QTableWidgetItem(QString::fromUtf8(kColumns[c].title)));
        grid_->setColumnWidth(c, kColumns[c].width);
    }
    // The last column takes any spare width, so SORTID grows with the window.
    grid_->horizontalHeader()->setStretchLastSection(true);
    lay->addWidget(grid_);
    connect(run, &QPushButton::clicked, this, &TreeQueryDialog::runQuery);
    // Enter in the keyword box runs the same query as the button.
    connect(keyword_, &QLineEdit::returnPressed, this, &TreeQueryDialog::runQuery);
    connect(locate, &QPushButton::clicked, this, [this] {
        queryActMode_ = QamGoto;
        accept();
    });
    resize(720, 400);
}

void TreeQueryDialog::intself(CacheDbService* svc) {
    svc_ = svc;
    queryActMode_ = QamNone;
}

void TreeQueryDialog::runQuery() {
    // Without a service or connection the call does nothing, and the grid keeps its earlier
    // results.
    if (svc_ == nullptr || svc_->sqlConnection() == nullptr) return;
    const std::vector<QSqlRecord> rows = SearchUnitTree(*svc_->sqlConnection(), keyword_->text());
    // Dropping to zero rows first discards every old item before the new count is set.
    grid_->setRowCount(0);
    grid_->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < int(std::size(kColumns)); ++c)
            grid_->setItem(r, c,
                           new QTableWidgetItem(
                               rows[size_t(r)].value(QLatin1String(kColumns[c].field)).toString()));
    // Selects the first result, so getResList has a row even when the user clicks nothing.
    if (!rows.empty()) grid_->selectRow(0);
}

bool TreeQueryDialog::getResList(QStringList& out) const {
    out.clear();
    const int row = grid_->currentRow();
    // Returns at most one id. The result is false when there is no current row or its first cell
    // is missing.
    if (row >= 0 && grid_->item(row, 0) != nullptr) out << grid_->item(row, 0)->text();
    return !out.isEmpty();
}
