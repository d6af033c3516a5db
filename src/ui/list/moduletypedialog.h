#pragma once
// ModuleTypeDialog: the module-type picker shown when a module is added.

#include <memory>
#include <vector>

#include <QDialog>

#include "data/nodedata.h"
#include "ui/query/queryactmode.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class CacheDbService;

class ModuleTypeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ModuleTypeDialog(QWidget* parent = nullptr);
    ~ModuleTypeDialog() override;

    // Fills the list with the offered module types; database errors propagate.
    void buildintf(CacheDbService* svc, TManNodeMode mode);
    // The picked type, its configuration text carrying its image index; false without one.
    bool getSelMod(TLVNodeDataClass& out) const;

    QTreeWidget* typeList() const { return list_; }

  private:
    int selectedIndex() const;

    QLabel* showmanresmsg_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    QPushButton* ok_ = nullptr;
    std::vector<std::unique_ptr<TLVNodeDataClass>> types_;
};
