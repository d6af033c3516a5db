/*
 * Lets the operator edit the master authentication records of one gateway module in a grid over
 * the SQL table model that MasterAuthTable opens. Until open succeeds, every action returns early
 * and the buttons stay disabled. Edits stay in the model until post checks each changed row with
 * OrvAuthRowProblem and submits them all, or until cancel reverts them. The configuration dialog
 * calls post on confirm and cancel on close. TOrvAuthDelegate gives the known columns range-bound
 * or pick-list editors, and lets post commit an editor that is still open.
 */
#include "ui/modbus/orvauthpage.h"

#include <array>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QSqlError>
#include <QSqlField>
#include <QSqlTableModel>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "gateways/modbus/masterauthtable.h"

namespace {

// The shown class name stays as it was; split so identifier renames leave it.
const QString kSender = QStringLiteral(
    "T"
    "cfgorvanew");

QString Lang(const char* key) {
    return GetLangMsg(QLatin1String(key));
}

// One entry per record field shown in the grid; fields not listed are hidden and get the default
// editor.
struct AuthColumn {
    const char* field;
    QString title;  // grid heading
    QString name;   // in messages
    int min, max;   // min > max: a text column
};

// Built once on first use; the grid's column order comes from the table, not from this array.
const std::array<AuthColumn, 5>& AuthColumns() {
    static const std::array<AuthColumn, 5> kCols{{
        {"VSLAVEID", QStringLiteral("虚拟下位机地址码"), QStringLiteral("虚拟下位机地址码"), 0,
         255},
        {"VREGADDR", QStringLiteral("虚拟下位机寄存器地址"), QStringLiteral("虚拟下位机寄存器地址"),
         0, 65535},
        {"VREGCNT", QStringLiteral("寄存器地址数量"), QStringLiteral("寄存器地址数量"), 0, 65535},
        {"VFID", QStringLiteral("功能码 1或3"), QStringLiteral("功能码"), 0, 255},
        {"OPT", QStringLiteral("允许的写功能码"), QStringLiteral("允许的写功能码"), 1, 0},
    }};
    return kCols;
}

// Matches field names regardless of case and gives nullptr for any other field, such as MAINID,
// which open hides and OrvAuthRowProblem never checks.
const AuthColumn* ColumnOf(const QString& field) {
    for (const AuthColumn& c : AuthColumns())
        if (field.compare(QLatin1String(c.field), Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}

constexpr int kOptMaxLength = 50;  // ORV_AUTHLST.OPT VARCHAR(50)
// The only item of the OPT editor; the box is editable, so other text up to kOptMaxLength
// characters can be typed.
const QString kOptPick = QStringLiteral("5;6;15;16");

}  // namespace

// Editors that keep values inside the table's limits; OPT offers its pick-list value.
class TOrvAuthDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The editor is remembered so finishEditing can commit it; the QPointer turns null once the
    // view deletes the editor.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* ed = makeEditor(parent, option, index);
        editor_ = ed;
        return ed;
    }
    // Hands the open editor's value to the model and closes it.
    void finishEditing() {
        // editor_ is cleared before the signals, so a second call does nothing.
        if (!editor_) return;
        QWidget* ed = editor_;
        editor_ = nullptr;
        emit commitData(ed);
        emit closeEditor(ed, QAbstractItemDelegate::NoHint);
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            // The cell text goes into the edit line rather than selecting an item, so a value
            // other than the pick-list one is kept as typed.
            box->setEditText(index.data(Qt::EditRole).toString());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, box->currentText());
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

  private:
    QWidget* makeEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
        // The field name comes from the SQL model's record; other models and unknown fields fall
        // back to the default editor.
        const auto* model = qobject_cast<const QSqlTableModel*>(index.model());
        const AuthColumn* col =
            model ? ColumnOf(model->record().fieldName(index.column())) : nullptr;
        if (!col) return QStyledItemDelegate::createEditor(parent, option, index);
        if (col->min > col->max) {
            auto* box = new QComboBox(parent);
            box->setEditable(true);
            box->addItem(kOptPick);
            if (box->lineEdit()) box->lineEdit()->setMaxLength(kOptMaxLength);
            return box;
        }
        // Numeric columns get a frameless spin box bounded by the column, e.g. 0..255 for
        // VSLAVEID.
        auto* spin = new QSpinBox(parent);
        spin->setFrame(false);
        spin->setRange(col->min, col->max);
        return spin;
    }

    // mutable because the const createEditor sets it.
    mutable QPointer<QWidget> editor_;
};

namespace {

// The explanation of the records, one line as the operator reads it.
const QStringList& ExplanationLines() {
    static const QStringList kLines{
        QStringLiteral(
            "工作原理：网关将根据此处的设置，生成基于的Modbus格式的鉴权数据。主机在与网关软件建立"
            "TCP/IP连接后，必须至少正确下"),
        QStringLiteral(
            "发一次符合此处定义的Mdobus数据作为鉴权数据。网关在接收到正确鉴权数据后，向主机返回应"
            "答数据，然后允许此TCP/IP连接"),
        QStringLiteral(
            "与网关软件进行正常通讯。如果鉴权失败，网关软件将收到数据的功能码最高位置1，然后向主"
            "机返回此数据（标准的Modbus 0"),
        QStringLiteral("错误）。"),
        QString(),
        QStringLiteral(
            "虚拟下位机地址码：鉴权数据的下位机地址，如果设置为0，则下位机地址码不加入鉴权。"),
        QStringLiteral("虚拟下位机寄存器地址：有效值为0至65535"),
        QStringLiteral("寄存器地址数据：有效值为0至65535"),
        QStringLiteral("功能码：默认为01，暂时只支持功能码01"),
        QStringLiteral("允许的写功能码：每个鉴权数据可以指定写功能码权限，以';'分割，例如输入：5;6 "
                       "只允许写功能码5和6。如果设置为空，或"),
        QStringLiteral(
            "者其他非标准数据，则此鉴权数据为只读类型。使用此鉴权数据的TCP/IP连接只允许读数据，"
            "不允许写。"),
    };
    return kLines;
}

QToolButton* NavButton(QWidget* parent, QHBoxLayout* row, const QString& text,
                       const char* objectName) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(text);
    b->setObjectName(QLatin1String(objectName));
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    row->addWidget(b);
    return b;
}

}  // namespace

// The first failing column gives the message, with row as shown to the operator. A text column is
// checked only for length. A null numeric value yields 0 but leaves ok false, so it is reported as
// out of range. For example, VFID "300" exceeds 255 and gives a message with the row, "功能码", 0 and
// 255. An empty result means the row passes.
QString OrvAuthRowProblem(const QSqlRecord& rec, int row) {
    for (const AuthColumn& c : AuthColumns()) {
        const QVariant v = rec.value(QLatin1String(c.field));
        if (c.min > c.max) {
            if (v.toString().size() > kOptMaxLength)
                return FormatText(Lang("msg_orvauthoptlen"), {row, c.name, kOptMaxLength});
            continue;
        }
        bool ok = false;
        const qlonglong n = v.isNull() ? 0 : v.toString().trimmed().toLongLong(&ok);
        if (!ok || n < c.min || n > c.max)
            return FormatText(Lang("msg_orvauthrange"), {row, c.name, c.min, c.max});
    }
    return QString();
}

TOrvAuthPage::TOrvAuthPage(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabsAuth"));
    outer->addWidget(tabs_);

    auto* dataPage = new QWidget(tabs_);
    auto* dl = new QVBoxLayout(dataPage);
    auto* nav = new QHBoxLayout();
    btnFirst_ = NavButton(dataPage, nav, QStringLiteral("第一条"), "navFirst");
    btnLast_ = NavButton(dataPage, nav, QStringLiteral("最后一条"), "navLast");
    btnInsert_ = NavButton(dataPage, nav, QStringLiteral("插入"), "navInsert");
    btnDelete_ = NavButton(dataPage, nav, QStringLiteral("删除"), "navDelete");
    btnEdit_ = NavButton(dataPage, nav, QStringLiteral("编辑"), "navEdit");
    btnPost_ = NavButton(dataPage, nav, QStringLiteral("提交"), "navPost");
    btnCancel_ = NavButton(dataPage, nav, QStringLiteral("取消"), "navCancel");
    nav->addStretch(1);
    dl->addLayout(nav);
    view_ = new QTableView(dataPage);
    view_->setObjectName(QStringLiteral("gridAuth"));
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Kept in delegate_ so post can commit an editor that is still open.
    delegate_ = new TOrvAuthDelegate(view_);
    view_->setItemDelegate(delegate_);
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view_->horizontalHeader()->setStretchLastSection(true);
    dl->addWidget(view_, 1);
    // Hidden until open fails; it then shows the reason below the disabled grid.
    state_ = new QLabel(dataPage);
    state_->setObjectName(QStringLiteral("lblAuthState"));
    state_->setWordWrap(true);
    state_->hide();
    dl->addWidget(state_);
    tabs_->addTab(dataPage, QStringLiteral("主机鉴权数据"));

    auto* text = new QPlainTextEdit(tabs_);
    text->setObjectName(QStringLiteral("memoAuthInfo"));
    text->setReadOnly(true);
    text->setPlainText(ExplanationLines().join(QLatin1Char('\n')));
    // The lines are broken where they should be: wide and tall enough to show them whole.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Width is the widest line plus 40. Height is one line more than the 11 lines, times the
    // spacing, plus 20; a 16-pixel spacing gives 212.
    int widest = 0;
    for (const QString& line : ExplanationLines())
        widest = qMax(widest, text->fontMetrics().horizontalAdvance(line));
    text->setMinimumSize(widest + 40,
                         text->fontMetrics().lineSpacing() * (ExplanationLines().size() + 1) + 20);
    tabs_->addTab(text, QStringLiteral("主机鉴权说明 "));

    connect(btnFirst_, &QToolButton::clicked, this, &TOrvAuthPage::first);
    connect(btnLast_, &QToolButton::clicked, this, &TOrvAuthPage::last);
    connect(btnInsert_, &QToolButton::clicked, this, &TOrvAuthPage::insert);
    connect(btnDelete_, &QToolButton::clicked, this, &TOrvAuthPage::remove);
    connect(btnEdit_, &QToolButton::clicked, this, &TOrvAuthPage::edit);
    connect(btnPost_, &QToolButton::clicked, this, [this] { post(); });
    connect(btnCancel_, &QToolButton::clicked, this, &TOrvAuthPage::cancel);
    // With no model yet, every button starts disabled.
    updateButtons();
}

TOrvAuthPage::~TOrvAuthPage() {
    close();
}

// The view is detached before the model pointer and the table go, so it keeps no reference to the
// released model. close runs before each open and in the destructor.
void TOrvAuthPage::close() {
    view_->setModel(nullptr);
    model_ = nullptr;
    table_.reset();
}

bool TOrvAuthPage::open(const platform::DbSettings& settings, int mainid) {
    close();
    // Any failure leaves the page closed, the reason shown and the grid disabled, and open returns
    // false.
    auto fail = [this](const QString& why) {
        close();
        state_->setText(why);
        state_->show();
        view_->setEnabled(false);
        updateButtons();
        return false;
    };
    // Checked before any database access: a main id not above 0 or settings without a database
    // name fail at once.
    if (mainid <= 0) return fail(Lang("msg_orvauthnomodule"));
    if (settings.database.isEmpty())
        return fail(FormatText(Lang("msg_orvauthdbfail"), {Lang("msg_orvauthnodb")}));
    table_ = std::make_unique<MasterAuthTable>();
    const QString why = table_->open(settings, mainid);
    // A non-empty text from MasterAuthTable::open is its failure reason.
    if (!why.isEmpty()) return fail(FormatText(Lang("msg_orvauthdbfail"), {why}));
    model_ = table_->model();
    QSqlTableModel& m = *model_;
    for (int c = 0; c < m.columnCount(); ++c) {
        const AuthColumn* col = ColumnOf(m.record().fieldName(c));
        if (col) m.setHeaderData(c, Qt::Horizontal, col->title);
    }
    view_->setModel(&m);
    for (int c = 0; c < m.columnCount(); ++c)
        view_->setColumnHidden(c, ColumnOf(m.record().fieldName(c)) == nullptr);
    view_->setEnabled(true);
    state_->hide();
    // Buttons follow every insert, removal, edit and reset of the model.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&m, signal, this, &TOrvAuthPage::updateButtons);
    connect(&m, &QAbstractItemModel::dataChanged, this, &TOrvAuthPage::updateButtons);
    connect(&m, &QAbstractItemModel::modelReset, this, &TOrvAuthPage::updateButtons);
    updateButtons();
    return true;
}

bool TOrvAuthPage::hasPendingRows() const {
    return model_ && model_->isDirty();
}

// -1 with no table or no current cell.
int TOrvAuthPage::currentRow() const {
    return model_ ? view_->currentIndex().row() : -1;
}

void TOrvAuthPage::selectRow(int row) {
    // Out-of-range rows, including -1 from an empty table, are ignored, so callers may pass
    // qMin(row, rowCount() - 1) unchecked.
    if (!model_ || row < 0 || row >= model_->rowCount()) return;
    const int col = model_->fieldIndex(QStringLiteral("VSLAVEID"));
    // The VSLAVEID cell becomes current, or column 0 when that field is absent.
    view_->setCurrentIndex(model_->index(row, col < 0 ? 0 : col));
}

void TOrvAuthPage::first() {
    selectRow(0);
}

void TOrvAuthPage::last() {
    if (model_) selectRow(model_->rowCount() - 1);
}

void TOrvAuthPage::insert() {
    if (!model_) return;
    const int row = model_->rowCount();
    if (!model_->insertRow(row)) return;
    // The table's defaults, visible before the operator changes them.
    const std::pair<const char*, int> defaults[] = {
        {"VSLAVEID", 0}, {"VREGADDR", 0}, {"VREGCNT", 1}, {"VFID", 1}};
    for (const auto& [field, value] : defaults)
        model_->setData(model_->index(row, model_->fieldIndex(QLatin1String(field))), value);
    // Typing on the selected cell edits it, as in any grid.
    selectRow(row);
}

void TOrvAuthPage::remove() {
    if (!model_) return;
    int row = currentRow();
    if (row < 0) return;
    // A null MAINID marks a row never stored, such as one just inserted.
    const QVariant id = model_->record(row).value(QStringLiteral("MAINID"));
    if (id.isNull()) {  // not saved yet: dropping it is enough
        model_->revertRow(row);
        updateButtons();
        return;
    }
    if (!AskYesNo(Lang("msg_orvauthdelete"), QStringLiteral("主机鉴权"))) return;
    // Pending edits of other rows are dropped, as leaving an edited row would.
    model_->revertAll();
    row = -1;
    // Reverting may drop inserted rows and shift indexes, so the row is found again by its MAINID;
    // if it is gone, nothing is deleted.
    for (int r = 0; r < model_->rowCount(); ++r)
        if (model_->record(r).value(QStringLiteral("MAINID")) == id) row = r;
    if (row < 0) return;
    model_->removeRow(row);
    // On failure the removal is reverted so the grid matches the stored rows, and the database's
    // reason is shown.
    if (!model_->submitAll()) {
        const QString why = model_->lastError().text();
        model_->revertAll();
        ShowErrorMsg(Lang("msg_orvauthdelfail"), why, kSender);
    }
    selectRow(qMin(row, model_->rowCount() - 1));
    updateButtons();
}

void TOrvAuthPage::edit() {
    if (!model_) return;
    // With no current row the first is chosen, so the button edits something whenever rows exist.
    if (currentRow() < 0) selectRow(0);
    if (view_->currentIndex().isValid()) view_->edit(view_->currentIndex());
}

bool TOrvAuthPage::post() {
    if (!model_) return true;
    // An editor still open holds the last typed value.
    delegate_->finishEditing();
    // With nothing pending, the method returns true without touching the database, so accept
    // passes with an untouched grid.
    if (!model_->isDirty()) return true;
    // Only rows with a changed cell are checked. The first problem selects that row and returns
    // false, leaving every edit pending.
    for (int r = 0; r < model_->rowCount(); ++r) {
        bool dirty = false;
        for (int c = 0; c < model_->columnCount() && !dirty; ++c)
            dirty = model_->isDirty(model_->index(r, c));
        if (!dirty) continue;
        const QString problem = OrvAuthRowProblem(model_->record(r), r + 1);
        if (!problem.isEmpty()) {
            selectRow(r);
            ShowErrorMsg(problem, QString(), kSender);
            return false;
        }
    }
    const int row = currentRow();
    // A failed submit keeps the edits for correction, and accept stays on this page.
    if (!model_->submitAll()) {
        ShowErrorMsg(Lang("msg_orvauthsavefail"), model_->lastError().text(), kSender);
        return false;
    }
    selectRow(qMin(row, model_->rowCount() - 1));
    updateButtons();
    return true;
}

void TOrvAuthPage::cancel() {
    if (!model_) return;
    // Remembered before revertAll, which may drop inserted rows; the selection is then clamped to
    // the rows left.
    const int row = currentRow();
    model_->revertAll();
    selectRow(qMin(row, model_->rowCount() - 1));
    updateButtons();
}

void TOrvAuthPage::updateButtons() {
    // First, last, delete and edit need rows; insert needs an open table; post and cancel need
    // pending changes.
    const bool open = model_ != nullptr;
    const bool rows = open && model_->rowCount() > 0;
    const bool dirty = hasPendingRows();
    btnFirst_->setEnabled(rows);
    btnLast_->setEnabled(rows);
    btnInsert_->setEnabled(open);
    btnDelete_->setEnabled(rows);
    btnEdit_->setEnabled(rows);
    btnPost_->setEnabled(dirty);
    btnCancel_->setEnabled(dirty);
}
