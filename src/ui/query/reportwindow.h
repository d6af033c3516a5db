#pragma once
// ReportWindow: stores the current state of every module of a query result and lists the
// stored states as a table that can be printed or saved as PDF.

#include <functional>
#include <vector>

#include <QDialog>
#include <QSqlRecord>

class QCheckBox;
class QComboBox;
class QPrinter;
class QTableWidget;
class CacheDbService;
class ModuleRegistry;

class ReportWindow : public QDialog {
    Q_OBJECT
  public:
    ReportWindow(CacheDbService* svc, ModuleRegistry* dist, std::vector<QSqlRecord> rows,
                 QWidget* parent = nullptr);

    // Stores each registered module's state (QUERYNOTE, WORKSTATE, QUERYSORTDATA). A
    // QUERYSORTDATA that does not fit 32 bits throws; rows stored before it stay stored.
    void storeStates();
    // "查看": stores, then lists the stored states of the result's modules.
    void showReport();
    // The report as HTML (title and table), what printing renders.
    QString reportHtml() const;
    bool printTo(QPrinter& printer) const;
    bool saveAsPdf(const QString& file) const;

    QTableWidget* table() const { return table_; }
    QString reportTitle() const;

  private:
    void print();
    void savePdf();
    void guarded(const std::function<void()>& fn);

    CacheDbService* svc_;
    ModuleRegistry* dist_;
    std::vector<QSqlRecord> rows_;
    QComboBox* cbbSelRep_ = nullptr;
    QCheckBox* chkByIp_ = nullptr;
    QCheckBox* chkBySort_ = nullptr;
    QCheckBox* chkByMainid_ = nullptr;
    QCheckBox* chkOnlyErrors_ = nullptr;
    QTableWidget* table_ = nullptr;
};
