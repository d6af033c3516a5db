#pragma once
// PasswordDialog: the operator password prompt.

#include <QDialog>

class QLabel;
class QLineEdit;

class PasswordDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PasswordDialog(QWidget* parent = nullptr);

    void setPrompt(const QString& text);
    QString typed() const;

    // Shows the prompt modally; true with the typed text when confirmed. An empty label
    // keeps "输入口令：".
    static bool ask(QWidget* parent, QString& typed, const QString& label = QString());

  private:
    QLabel* label_ = nullptr;
    QLineEdit* edit_ = nullptr;
};
