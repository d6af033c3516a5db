#pragma once
// ValveInfoDialog: station number, name and category of a valve, for adding and editing.

#include <QDialog>

class QLineEdit;
class QSpinBox;

class ValveInfoDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ValveInfoDialog(QWidget* parent = nullptr);

    // Editing: the station number is shown, not changed.
    void setValve(int station, const QString& name, const QString& category, bool stationFixed);
    int station() const;
    QString name() const;
    QString category() const;

  private:
    QSpinBox* seStation_ = nullptr;
    QLineEdit* leValveName_ = nullptr;
    QLineEdit* leCategory_ = nullptr;
};
