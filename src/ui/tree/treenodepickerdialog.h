#pragma once
// TreeNodePickerDialog: picks a management tree node; answers its path, or a category's name.

#include <QDialog>

class QPushButton;
class ManagementTreeView;
class CacheDbService;

class TreeNodePickerDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TreeNodePickerDialog(QWidget* parent = nullptr);

    // Categories from ROOTLIST, then the tree.
    void initialize(CacheDbService* svc);
    // The selected node's path (a category's name); empty without a selection.
    QString answerText() const;
    // Modal; true with the answer when confirmed.
    bool execute(QString& answer);

    ManagementTreeView* tree() const { return tree_; }

  private:
    ManagementTreeView* tree_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// The dialog made at start-up; null when it could not be made.
extern TreeNodePickerDialog* gSelmantreew;
