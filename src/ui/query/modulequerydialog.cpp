/*
 * Builds the module search dialog: three optional conditions (path, parameters, type) with
 * pickers, action buttons and a read-only result grid. runQuery turns the ticked conditions into a
 * WHERE text through ModuleSearchWhere, loads the matching records over the cached service's SQL
 * connection, and fills one grid row per record, taking the configuration text from the module
 * registry. Picking and querying use the service and registry that intself stores. result_ and the
 * grid stay row for row in step: getResList reads the selected rows' MAINIDs, and openReport hands
 * result_ to the report window.
 */
#include "ui/query/modulequerydialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "data/modulequeries.h"
#include "modules/moduleregistry.h"
#include "ui/list/moduletypedialog.h"
#include "ui/query/reportwindow.h"
#include "ui/tree/treenodepickerdialog.h"

namespace {
// A configuration text on one grid line: its lines separated by blanks.
QString OneLine(const QString& text) {
    // Joins whatever lines TextToLines yields with single blanks, so a multi-line text fits one
    // unwrapped grid cell.
    return TextToLines(text).join(QLatin1Char(' '));
}

// ColCount sizes the titles, widths and cells arrays, so a new column goes before ColCount and
// needs an entry in each of them.
enum Column { ColCfg, ColPath, ColParams, ColModName, ColMainid, ColHandle, ColCount };
}  // namespace

ModuleQueryDialog::ModuleQueryDialog(QWidget* parent) : QDialog(parent) {
    // The shown class name stays as it was; split so identifier renames leave it.
    setObjectName(
        QStringLiteral("T"
                       "querymodulew"));
    setWindowTitle(QStringLiteral("查询接口"));
    auto* lay = new QVBoxLayout(this);

    auto* conds = new QHBoxLayout;
    auto* gPath = new QGroupBox(QStringLiteral("按隶属查询"), this);
    auto* lPath = new QVBoxLayout(gPath);
    chkPath_ = new QCheckBox(QStringLiteral("启用"), gPath);
    chkPath_->setObjectName(QStringLiteral("chk_bypath"));
    edtPath_ = new QLineEdit(gPath);
    edtPath_->setObjectName(QStringLiteral("edt_path"));
    auto* pickNodeBtn = new QPushButton(QStringLiteral("从管理树选择"), gPath);
    pickNodeBtn->setObjectName(QStringLiteral("btn_selnode"));
    lPath->addWidget(chkPath_);
    lPath->addWidget(edtPath_);
    lPath->addWidget(pickNodeBtn);
    lPath->addStretch();
    conds->addWidget(gPath);

    auto* gParams = new QGroupBox(QStringLiteral("按参数查询"), this);
    auto* lByParams = new QVBoxLayout(gParams);
    chkParams_ = new QCheckBox(QStringLiteral("启用"), gParams);
    chkParams_->setObjectName(QStringLiteral("chk_byparams"));
    edtParams_ = new QLineEdit(gParams);
    edtParams_->setObjectName(QStringLiteral("edt_params"));
    lByParams->addWidget(chkParams_);
    lByParams->addWidget(edtParams_);
    lByParams->addStretch();
    conds->addWidget(gParams);

    auto* gType = new QGroupBox(QStringLiteral("限制接口类型"), this);
    auto* lType = new QGridLayout(gType);
    chkType_ = new QCheckBox(QStringLiteral("启用"), gType);
    chkType_->setObjectName(QStringLiteral("chk_bytype"));
    edtType_ = new QLineEdit(gType);
    edtType_->setObjectName(QStringLiteral("edt_type"));
    auto* pickTypeBtn = new QPushButton(QStringLiteral("选择接口"), gType);
    pickTypeBtn->setObjectName(QStringLiteral("btn_seltype"));
    mmType_ = new QPlainTextEdit(gType);
    mmType_->setObjectName(QStringLiteral("mm_type"));
    // Filled only by pickType with the chosen type's name, for the operator to read.
    mmType_->setReadOnly(true);
    mmType_->setMaximumHeight(48);
    // The checkbox sits on row 0, the edit and its picker on row 1, and the name memo spans both
    // columns on row 2.
    lType->addWidget(chkType_, 0, 0);
    lType->addWidget(edtType_, 1, 0);
    lType->addWidget(pickTypeBtn, 1, 1);
    lType->addWidget(mmType_, 2, 0, 1, 2);
    conds->addWidget(gType);
    lay->addLayout(conds);

    auto* buttons = new QHBoxLayout;
    auto* run = new QPushButton(QStringLiteral("开始查询"), this);
    run->setObjectName(QStringLiteral("btn_query"));
    auto* all = new QPushButton(QStringLiteral("全部显示"), this);
    all->setObjectName(QStringLiteral("btn_showall"));
    auto* locate = new QPushButton(QStringLiteral("在界面中定位"), this);
    locate->setObjectName(QStringLiteral("btn_goto"));
    btnReport_ = new QPushButton(QStringLiteral("查看、打印报表"), this);
    btnReport_->setObjectName(QStringLiteral("btn_report"));
    // Stays disabled until the first runQuery that reaches the database sets resultOpen_.
    btnReport_->setEnabled(false);
    buttons->addWidget(run);
    buttons->addWidget(all);
    buttons->addWidget(locate);
    buttons->addWidget(btnReport_);
    buttons->addStretch();
    lay->addLayout(buttons);

    // Whole-row extended selection lets getResList return several MAINIDs; cells are never
    // editable.
    grid_ = new QTableWidget(0, ColCount, this);
    grid_->setObjectName(QStringLiteral("grd_result"));
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->verticalHeader()->hide();
    grid_->setWordWrap(false);
    // The empty title heads the MODULE_HANDLE column.
    const char* const titles[ColCount] = {"当前配置", "隶属于", "模块参数",
                                          "模块功能", "主标识", ""};
    const int widths[ColCount] = {220, 200, 220, 130, 60, 90};
    for (int c = 0; c < ColCount; ++c) {
        grid_->setHorizontalHeaderItem(c, new QTableWidgetItem(QString::fromUtf8(titles[c])));
        grid_->setColumnWidth(c, widths[c]);
    }
    lay->addWidget(grid_, 1);

    connect(pickNodeBtn, &QPushButton::clicked, this, &ModuleQueryDialog::pickNode);
    connect(pickTypeBtn, &QPushButton::clicked, this, &ModuleQueryDialog::pickType);
    // Exceptions are caught inside the slot, so a database error becomes an error box with the
    // dialog's class name instead of leaving the event handler.
    connect(run, &QPushButton::clicked, this, [this] {
        try {
            runQuery();
        } catch (const std::exception& e) {
            ShowErrorMsg(QString::fromStdString(e.what()), QString(),
                         QStringLiteral("T"
                                        "querymodulew"));
        }
    });
    // The mode is set before accept, so an owner reading mode() after exec sees QamGoto.
    connect(locate, &QPushButton::clicked, this, [this] {
        queryActMode_ = QamGoto;
        accept();
    });
    connect(btnReport_, &QPushButton::clicked, this, &ModuleQueryDialog::openReport);
    resize(960, 560);
}

void ModuleQueryDialog::intself(CacheDbService* svc, ModuleRegistry* dist, const QString& guid) {
    selfDbService_ = svc;
    selfModuleDist_ = dist;
    selfguid_ = guid;
    // Every call resets the mode to QamNone.
    queryActMode_ = QamNone;
}

QString ModuleQueryDialog::whereClause() const {
    ModuleSearch search;
    search.byPath = chkPath_->isChecked();
    search.path = edtPath_->text();
    search.byParams = chkParams_->isChecked();
    search.params = edtParams_->text();
    search.byType = chkType_->isChecked();
    search.type = edtType_->text();
    return ModuleSearchWhere(search);
}

bool ModuleQueryDialog::runQuery() {
    const QString where = whereClause();
    // Nothing ticked: the grid and result_ are left untouched.
    if (where.isEmpty()) {
        ShowInfoMsg(GetLangMsg(QStringLiteral("msg_notcond")));
        return false;
    }
    // Without a service or connection it answers false silently.
    if (selfDbService_ == nullptr || selfDbService_->sqlConnection() == nullptr) return false;
    // result_ is replaced only after SelectModulesWhere returns, so a throw leaves the previous
    // result and grid in place.
    result_ = SelectModulesWhere(*selfDbService_->sqlConnection(), where);
    resultOpen_ = true;
    btnReport_->setEnabled(true);
    // Clearing selection and rows first drops every old item, so no stale row stays selected; the
    // grid is then sized to the record count.
    grid_->clearSelection();
    grid_->setRowCount(0);
    grid_->setRowCount(int(result_.size()));
    for (int r = 0; r < int(result_.size()); ++r) {
        const QSqlRecord& rec = result_[size_t(r)];
        const int64_t mainid = rec.value(QStringLiteral("MAINID")).toLongLong();
        QString cfg;
        // A missing registry, or no module with this MAINID, shows the "msg_cantfindmodule" text
        // in the first cell.
        if (selfModuleDist_ == nullptr || !selfModuleDist_->getModuleCfgstrByMainid(cfg, mainid))
            cfg = GetLangMsg(QStringLiteral("msg_cantfindmodule"));
        const QString cells[ColCount] = {
            cfg,
            rec.value(QStringLiteral("FULLTEXTSEARCH")).toString(),
            OneLine(rec.value(QStringLiteral("MODULE_PARAMS")).toString()),
            rec.value(QStringLiteral("MODNAME")).toString(),
            QString::number(mainid),
            rec.value(QStringLiteral("MODULE_HANDLE")).toString()};
        for (int c = 0; c < ColCount; ++c) grid_->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    return true;
}

// out is cleared first, so every false answer leaves it empty.
bool ModuleQueryDialog::getResList(QStringList& out) const {
    out.clear();
    if (!resultOpen_) return false;
    // selectedRows() keeps the order in which the rows were selected.
    for (const QModelIndex& i : grid_->selectionModel()->selectedRows(ColMainid))
        out << grid_->item(i.row(), ColMainid)->text();
    // False also when rows exist but none is selected.
    return !out.isEmpty();
}

void ModuleQueryDialog::pickNode() {
    QString answer;
    // The global tree picker is preferred when present; otherwise a local picker is built on this
    // dialog's service. Either way the path changes only when the picker accepts.
    if (gSelmantreew != nullptr) {
        if (gSelmantreew->execute(answer)) edtPath_->setText(answer);
        return;
    }
    TreeNodePickerDialog dlg(this);
    dlg.initialize(selfDbService_);
    if (dlg.execute(answer)) edtPath_->setText(answer);
}

void ModuleQueryDialog::pickType() {
    ModuleTypeDialog picker(this);
    try {
        // buildintf may throw; the error is shown and the picker never opens.
        picker.buildintf(selfDbService_, MnmNew);
    } catch (const std::exception& e) {
        ShowErrorMsg(QString::fromStdString(e.what()), QString(),
                     QStringLiteral("T"
                                    "querymodulew"));
        return;
    }
    // Cancelling, or accepting without a selection, leaves both type fields unchanged.
    if (picker.exec() != QDialog::Accepted) return;
    TLVNodeDataClass type;
    if (!picker.getSelMod(type)) return;
    // The edit receives the handle, which the type condition searches by; the memo shows the
    // readable name.
    edtType_->setText(type.moduleInfo.modhandle);
    mmType_->setPlainText(type.moduleInfo.modname);
}

void ModuleQueryDialog::openReport() {
    // Returns at once until a query has loaded a result.
    if (!resultOpen_) return;
    // The report is modal and lives on the stack for the duration of exec.
    ReportWindow report(selfDbService_, selfModuleDist_, result_, this);
    report.exec();
}
