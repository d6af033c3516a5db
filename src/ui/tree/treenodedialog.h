#pragma once
// TreeNodeDialog: the node dialog of the management tree (new, rename, delete).

#include <QDialog>

#include "data/cachedbservice.h"
#include "data/nodedata.h"
#include "ui/query/queryactmode.h"

class QLabel;
class QLineEdit;

class TreeNodeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TreeNodeDialog(QWidget* parent = nullptr);

    // New: name editable and empty, the parent shown. Edit: name editable and filled.
    // Delete: name read-only and filled.
    void buildintf(const TTreeNodeDataClass& nodeData, TManNodeMode mode);
    // The typed name and the path the node goes below.
    void copyguitoquery(TNodeFormInput& form) const;

    void accept() override;

  private:
    QLabel* showMnm_ = nullptr;
    QLineEdit* nodename_ = nullptr;
    QLineEdit* parentname_ = nullptr;
    QString parentPath_;
    TManNodeMode mode_ = MnmNew;
};
