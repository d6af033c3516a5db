/*
 * Builds a dialog that first writes each module's current state back through the cache service. It
 * then lists the stored states of the modules in the given query rows as a seven-column table.
 * showReport fills table_ from SelectModuleQueryStates. It keeps only MAINIDs found in rows_,
 * optionally only warned or alarmed ones, and orders them by the checkboxes. reportHtml renders
 * whatever table_ holds, so print and savePdf call showReport first and then send that HTML
 * through a QTextDocument to a printer or a PDF file. The view, print and PDF buttons run through
 * guarded, which turns a thrown std::exception into an error box.
 */
#include "ui/query/reportwindow.h"

#include <algorithm>
#include <map>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "data/modulequeries.h"
#include "modules/moduleregistry.h"

namespace {
// Column headings in the order showReport fills its cells and reportHtml writes its header row;
// kCols is their count, seven, and sizes the width and cell arrays.
const char* const kTitles[] = {"主标识",   "模块功能", "隶属于",  "当前状态",
                               "工作状态", "排序数据", "记录时间"};
constexpr int kCols = int(std::size(kTitles));

// One stored state as the report lists it.
QString StateText(int32_t workstate) {
    // Alarm is tested before warning, so a state carrying both bits reads as alarm; one carrying
    // neither reads as normal.
    if (workstate & MewsBit(MewsAlarmed)) return GetLangMsg(QStringLiteral("msg_repstate_alarm"));
    if (workstate & MewsBit(MewsWarning)) return GetLangMsg(QStringLiteral("msg_repstate_warning"));
    return GetLangMsg(QStringLiteral("msg_repstate_normal"));
}
}  // namespace

ReportWindow::ReportWindow(CacheDbService* svc, ModuleRegistry* dist, std::vector<QSqlRecord> rows,
                           QWidget* parent)
    : QDialog(parent), svc_(svc), dist_(dist), rows_(std::move(rows)) {
    // The shown class name stays as it was; split so identifier renames leave it.
    setObjectName(
        QStringLiteral("T"
                       "reportw"));
    setWindowTitle(QStringLiteral("报表查看及打印"));
    auto* lay = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    cbbSelRep_ = new QComboBox(this);
    cbbSelRep_->setObjectName(QStringLiteral("cb_selrep"));
    QStringList reports;
    GetLangMsgList(QStringLiteral("cbb_selrep.caption"), reports);
    cbbSelRep_->addItems(reports);
    cbbSelRep_->setCurrentIndex(0);
    top->addWidget(cbbSelRep_, 1);
    // Each button is parented to the dialog and appended to the top row in call order, which fixes
    // their left-to-right order.
    auto button = [this, top](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QLatin1String(name));
        top->addWidget(b);
        return b;
    };
    auto* view = button("查看", "btn_view");
    auto* btnPrint = button("打印", "btn_print");
    auto* btnPdf = button("保存为PDF", "btn_pdf");
    button("编辑报表", "btn_edit");  // report layouts are not edited here
    auto* quit = button("退出", "btn_quit");
    lay->addLayout(top);

    auto* opts = new QHBoxLayout;
    chkByIp_ = new QCheckBox(QStringLiteral("按照主要IP"), this);
    chkByIp_->setVisible(false);
    chkBySort_ = new QCheckBox(QStringLiteral("按照模块排序数据"), this);
    chkBySort_->setObjectName(QStringLiteral("chk_bysort"));
    // Both ordering boxes start checked, so a first view sorts by sort data, then by MAINID.
    chkBySort_->setChecked(true);
    chkByMainid_ = new QCheckBox(QStringLiteral("按照主ID"), this);
    chkByMainid_->setObjectName(QStringLiteral("chk_bymainid"));
    chkByMainid_->setChecked(true);
    chkOnlyErrors_ = new QCheckBox(QStringLiteral("只列出不正常接口"), this);
    chkOnlyErrors_->setObjectName(QStringLiteral("chk_onlyerror"));
    opts->addWidget(chkBySort_);
    opts->addWidget(chkByMainid_);
    opts->addWidget(chkOnlyErrors_);
    opts->addStretch();
    lay->addLayout(opts);

    table_ = new QTableWidget(0, kCols, this);
    table_->setObjectName(QStringLiteral("grd_report"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    for (int c = 0; c < kCols; ++c)
        table_->setHorizontalHeaderItem(c, new QTableWidgetItem(QString::fromUtf8(kTitles[c])));
    const int widths[kCols] = {60, 130, 200, 260, 70, 90, 140};
    for (int c = 0; c < kCols; ++c) table_->setColumnWidth(c, widths[c]);
    lay->addWidget(table_, 1);

    connect(view, &QPushButton::clicked, this, [this] { guarded([this] { showReport(); }); });
    connect(btnPrint, &QPushButton::clicked, this, [this] { guarded([this] { print(); }); });
    connect(btnPdf, &QPushButton::clicked, this, [this] { guarded([this] { savePdf(); }); });
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);
    resize(1000, 560);
}

// Runs fn and shows any std::exception's message in an error box under the dialog's class name;
// other exception types are not caught here.
void ReportWindow::guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        ShowErrorMsg(QString::fromStdString(e.what()), QString(),
                     QStringLiteral("T"
                                    "reportw"));
    }
}

QString ReportWindow::reportTitle() const {
    // An empty combo gives index -1, which qMax clamps so the key becomes cbb_selrep0; index 2
    // gives cbb_selrep2.
    return GetLangMsg(QStringLiteral("cbb_selrep") +
                      QString::number(qMax(0, cbbSelRep_->currentIndex())));
}

// For each query row, asks the registry for the module's current state, skipping rows it has no
// state for and every row when there is no registry. The sort value is the decimal digits of
// querysortdata, mainid and 0 joined: querysortdata 12 with mainid 7 gives "1270", stored as 1270.
// A joined string outside the int range fails toInt and throws, so the loop stops there.
void ReportWindow::storeStates() {
    if (svc_ == nullptr) return;
    for (const QSqlRecord& rec : rows_) {
        TQueryLinkDBDataInfo info;
        info.moduleHandleInfo = CacheDbService::moduleInfoFromRow(rec);
        const int64_t mainid = info.moduleHandleInfo.mainid;
        if (dist_ == nullptr || !dist_->getModuleStateByMainid(mainid, info)) continue;
        const QString joined = QStringLiteral("%1%2%3").arg(info.querysortdata).arg(mainid).arg(0);
        bool ok = false;
        const int value = joined.toInt(&ok);
        if (!ok)
            throw std::runtime_error(
                QStringLiteral("'%1' is not a valid integer value").arg(joined).toStdString());
        info.querysortdata = value;
        svc_->queryUpdateModuleInfoByMainid(info);
    }
}

void ReportWindow::showReport() {
    storeStates();
    table_->setRowCount(0);
    // The table is emptied before this check, so with no service or connection the report shows no
    // rows.
    if (svc_ == nullptr || svc_->sqlConnection() == nullptr) return;
    // emplace keeps the first position when a MAINID repeats in rows_; positions count from 0 in
    // rows_ order.
    std::map<int64_t, int> order;  // MAINID -> position in the query result
    for (const QSqlRecord& rec : rows_)
        order.emplace(rec.value(QStringLiteral("MAINID")).toLongLong(), int(order.size()));

    // Combo entry 1 forces the error-only filter even when its box is unchecked.
    const bool onlyErrors = chkOnlyErrors_->isChecked() || cbbSelRep_->currentIndex() == 1;
    // A state passes the error filter when it has the warning bit, the alarm bit, or both.
    const TMEWSFlags errorBits = MewsBit(MewsWarning) | MewsBit(MewsAlarmed);
    std::vector<ModuleQueryState> list;
    for (ModuleQueryState& r : SelectModuleQueryStates(*svc_->sqlConnection())) {
        if (!order.count(r.mainid)) continue;
        if (onlyErrors && (r.workstate & errorBits) == 0) continue;
        list.push_back(std::move(r));
    }
    const bool bySort = chkBySort_->isChecked();
    const bool byMainid = chkByMainid_->isChecked();
    // Keys in turn: sortdata when bySort, mainid when byMainid, then position in rows_. Every
    // listed mainid is already in order, so order[] finds it and adds no entry. With both boxes
    // unchecked, rows follow the query rows, and stable_sort keeps the select order where all keys
    // tie.
    std::stable_sort(list.begin(), list.end(),
                     [&](const ModuleQueryState& a, const ModuleQueryState& b) {
                         if (bySort && a.sortdata != b.sortdata) return a.sortdata < b.sortdata;
                         if (byMainid && a.mainid != b.mainid) return a.mainid < b.mainid;
                         return order[a.mainid] < order[b.mainid];
                     });
    table_->setRowCount(int(list.size()));
    for (int r = 0; r < int(list.size()); ++r) {
        const ModuleQueryState& s = list[size_t(r)];
        const QString cells[kCols] = {QString::number(s.mainid),
                                      s.modname,
                                      s.path,
                                      s.note,
                                      StateText(s.workstate),
                                      QString::number(s.sortdata),
                                      s.at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))};
        for (int c = 0; c < kCols; ++c) table_->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
}

// Renders table_ as it stands rather than rereading the database: title, current time and every
// cell HTML-escaped, with a missing item giving an empty cell.
QString ReportWindow::reportHtml() const {
    QString html =
        QStringLiteral("<h2 align=\"center\">%1</h2><p>%2</p>")
            .arg(reportTitle().toHtmlEscaped(),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    html += QStringLiteral(
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><tr>");
    for (const char* title : kTitles)
        html += QStringLiteral("<th>%1</th>").arg(QString::fromUtf8(title).toHtmlEscaped());
    html += QStringLiteral("</tr>");
    for (int r = 0; r < table_->rowCount(); ++r) {
        html += QStringLiteral("<tr>");
        for (int c = 0; c < kCols; ++c) {
            const QTableWidgetItem* it = table_->item(r, c);
            html += QStringLiteral("<td>%1</td>").arg(it ? it->text().toHtmlEscaped() : QString());
        }
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

bool ReportWindow::printTo(QPrinter& printer) const {
    QTextDocument doc;
    doc.setDefaultFont(font());
    doc.setHtml(reportHtml());
    doc.print(&printer);
    return true;
}

bool ReportWindow::saveAsPdf(const QString& file) const {
    // The PDF is landscape at high resolution, set up like the printer in print.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setOutputFileName(file);
    return printTo(printer);
}

// Refreshes the table, which also stores states again, before asking for a printer; cancelling the
// dialog prints nothing but leaves the refreshed table.
void ReportWindow::print() {
    showReport();
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dlg(&printer, this);
    if (dlg.exec() == QDialog::Accepted) printTo(printer);
}

void ReportWindow::savePdf() {
    showReport();
    const QString file =
        QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("PDF(*.pdf)"));
    if (file.isEmpty()) return;
    saveAsPdf(file.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)
                  ? file
                  : file + QStringLiteral(".pdf"));
}
